// Many nodes sending to one: real writer processes append numbered node
// messages while a reader process syncs; every message must arrive once.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "multinode_fixture.h"

namespace {

constexpr int WRITERS = 4;
constexpr int MESSAGES_PER_WRITER = 300;

class SoakTest : public MultinodeTest {
protected:
    // A node process of its own: fresh state, its own open of NODE.DAB.
    void becomenode(uint8_t node) {
        prepare();
        ctx.node_number = node;
        ctx.node_file = plat_open("NODE.DAB", PLAT_READWRITE, PLAT_DENY_NONE, nullptr);
        // A sharing conflict waits as long as the real idle wait between
        // attempts (50 ms): a shorter one runs out of attempts on a network
        // file system, where an append holds its file for milliseconds.
        fake::st.on_idle = [] { usleep(50000); };
    }
    void save(const std::string& name, const std::string& text) const {
        std::FILE* f = std::fopen((tmp.path + name).c_str(), "wb");
        if (!f) return;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
};

TEST_F(SoakTest, EveryMessageFromManyWritersIsDeliveredExactlyOnce) {
    std::filesystem::create_directories(tmp.path + "MSGS");
    nodes({innode(7), innode(8), innode(9), innode(10), innode(11)});
    const std::string done = tmp.path + "WRITERS.DONE";
    const auto start = std::chrono::steady_clock::now();

    const pid_t reader = fork();
    if (reader == 0) {
        becomenode(1);
        int syncs = 0;
        for (bool finishing = false;; syncs++) {
            syncnode();
            if (finishing) break;
            // One last sync after the writers have gone takes what they
            // announced last.
            finishing = std::filesystem::exists(done);
            usleep(100);
        }
        NodeRecord last{};
        readnode(1, &last, false);
        save("DELIVERED.TXT", fake::st.out);
        save("READER.TXT", fake::st.stdout_text + "|flags " + std::to_string(last.flags) + "|syncs " +
                               std::to_string(syncs));
        _exit(0);
    }
    std::vector<pid_t> writers;
    for (int w = 0; w < WRITERS; w++) {
        const pid_t pid = fork();
        if (pid == 0) {
            becomenode(static_cast<uint8_t>(w + 2));
            for (int i = 0; i < MESSAGES_PER_WRITER; i++) {
                char text[32];
                std::snprintf(text, sizeof text, "W%d#%d\r\n", w, i);
                appendnodemsg(1, text);
            }
            save("WRITER" + std::to_string(w) + ".TXT", fake::st.out + fake::st.stdout_text);
            _exit(0);
        }
        writers.push_back(pid);
    }
    for (pid_t pid : writers) waitpid(pid, nullptr, 0);
    save("WRITERS.DONE", "");
    waitpid(reader, nullptr, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // What arrived, and what still waits in the file.
    std::map<std::string, int> seen, waiting;
    int record_failures = 0;   // "Error unlocking and reading NODE.DAB"
    std::string others;
    auto tally = [&](const std::string& text, std::map<std::string, int>* into) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind('W', 0) == 0)
                (*into)[line]++;
            else if (line == "\aError unlocking and reading NODE.DAB")
                record_failures++;
            else if (!line.empty())
                others += line + "\n";
        }
    };
    tally(tmp.read("DELIVERED.TXT"), &seen);
    const int reader_failures = record_failures;
    tally(tmp.read("MSGS/N001.MSG"), &waiting);
    std::string writer_text;
    for (int w = 0; w < WRITERS; w++) writer_text += tmp.read("WRITER" + std::to_string(w) + ".TXT");
    tally(writer_text, &waiting);
    const int writer_failures = record_failures - reader_failures;

    int delivered = 0, lost = 0, twice = 0, left = 0;
    for (int w = 0; w < WRITERS; w++) {
        for (int i = 0; i < MESSAGES_PER_WRITER; i++) {
            const std::string id = "W" + std::to_string(w) + "#" + std::to_string(i);
            const int n = seen.count(id) ? seen[id] : 0;
            const int still = waiting.count(id) ? waiting[id] : 0;
            if (n + still == 0) lost++;
            if (n + still > 1) twice++;
            delivered += n;
            left += still;
        }
    }
    const int sent = WRITERS * MESSAGES_PER_WRITER;
    std::printf("soak: sent %d delivered %d lost %d duplicated %d still waiting %d in %.3f s (%.0f messages/s)\n",
                sent, delivered, lost, twice, left, seconds, seconds > 0 ? delivered / seconds : 0.0);
    std::printf("soak: record reads given up after 100 attempts: reader %d, writers %d; %s\n", reader_failures,
                writer_failures, tmp.read("READER.TXT").c_str());
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(others, "");
    // A message stays unannounced only when its writer could not get the
    // record to set the bit, and that writer said so.
    if (writer_failures == 0) {
        EXPECT_EQ(delivered, sent);
        EXPECT_EQ(left, 0);
    }
}

}  // namespace
