// A whole call on a host that writes DOOR32.SYS: one node, no node or name
// files, and the multinode hot keys answered by a notice once.
#include <cstdlib>

#include "tests/unit/door/door_fixture.h"

namespace {

using doortest::BASE_TIME;
using doortest::count;
using doortest::DoorTest;
using doortest::markrecord;

const std::string NOTICE = "\r\nWho's online and node messages are not available on this host.\r\n";

TEST_F(DoorTest, Door32CallAnswersTheHotKeysOnceAndTouchesNoNodeFile) {
    unsetenv("SBBSNODE");
    dir.write("node1/DOOR32.SYS", "0\r\n0\r\n0\r\nOther BBS\r\n7\r\nAlice Smith\r\nALICE\r\n20\r\n60\r\n0\r\n1\r\n");
    // ^AS in the menu screen would run the node sync on this host's own.
    dir.write("BULLETIN.ASC", "[menu]\001S\r\n");
    dir.write("KVNOTES.LST", "ONE\r\n");
    file("ONE.ASC", "[one]\r\n", BASE_TIME + 2);
    std::vector<std::string> opened;
    fake::st.on_open = [&](const char* path) { opened.push_back(path); };
    // Keys only once the menu prompt is out, so the RIP probe takes none.
    bool typed[2] = {};
    fake::st.on_idle = [&] {
        if (!typed[0] && fake::st.out.find("(Y/n)") != std::string::npos) {
            typed[0] = true;
            fake::type("Y");
        } else if (!typed[1] && fake::st.out.find("Quit]: ") != std::string::npos) {
            typed[1] = true;
            // Who's online, send a message, who's online again, then quit.
            fake::type("\x15\x10\x15Q");
        }
    };
    std::string arg0 = "kvnotes", arg1 = dir.path + "node1";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    int status = -1;
    try {
        status = doormain(2, argv);
    } catch (const fake::Exit& e) {
        ADD_FAILURE() << "ended with status " << e.status << "\n" << fake::st.stdout_text << fake::st.out;
    }
    fake::st.on_idle = nullptr;
    fake::st.on_open = nullptr;
    const std::string out = fake::take_output();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(count(out, NOTICE), 1u) << out;
    EXPECT_NE(out.find("[menu]\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("New Bulletins: 1\r\n"), std::string::npos) << out;
    for (const auto& p : opened) {
        EXPECT_EQ(p.find("NODE.DAB"), std::string::npos) << p;
        EXPECT_EQ(p.find("NAME.DAT"), std::string::npos) << p;
        EXPECT_EQ(p.find("MSGS"), std::string::npos) << p;
    }
    EXPECT_EQ(ctx.node_file, -1);
    EXPECT_EQ(dir.read("KVNOTES.USR"), std::string(6 * 29, '\0') + markrecord("ALICE", plat_time()));
}

}  // namespace
