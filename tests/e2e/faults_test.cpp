// Faults from outside that must lose nothing: a door killed anywhere in a
// call that ends with its mark, a file size limit that cuts a write short,
// and a hang-up at every kind of prompt.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/nodes.h"
#include "tests/support/spawn.h"

extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t NF_NODE_MSG = 0x0800;
constexpr int OTHERS = 20;   // records in the mark file before the call

// A door started by hand, so the test can signal it, limit it and type
// while it watches the files.
struct Door : support::PipedDoor {
    int status = -1;   // wait status once ended
};

// How the starter leaves SIGXFSZ for a door under a file size limit:
// ignored, or at its default, which ends a process at the write that
// crosses the limit unless the process ignores it itself.
enum class Limit { ignored, signal };

struct FileLimit {
    rlim_t fsize;
    Limit limit;
};

void limitfiles(const void* arg) {
    const auto* l = static_cast<const FileLimit*>(arg);
    if (l->fsize == RLIM_INFINITY) return;
    signal(SIGXFSZ, l->limit == Limit::ignored ? SIG_IGN : SIG_DFL);
    rlimit lim{l->fsize, l->fsize}, nocore{0, 0};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0 || setrlimit(RLIMIT_CORE, &nocore) != 0) _exit(125);
}

Door start(const Tree& t, int node = 1, rlim_t fsize = RLIM_INFINITY, Limit limit = Limit::ignored) {
    const FileLimit files{fsize, limit};
    support::SpawnSpec plan;
    plan.argv = {KVNOTES_BIN};
    plan.cwd = t.bbs();
    plan.env = {"SBBSNODE=" + t.node(node)};
    plan.in_child = limitfiles;
    plan.arg = &files;
    const support::Child c = support::spawn(plan);
    if (c.pid < 0) std::abort();
    Door d;
    d.take(c);
    return d;
}

// Reads whatever the door writes for up to ms; notes its end.
void pump(Door& d, int ms) {
    if (d.status < 0) {
        int st = 0;
        if (waitpid(d.pid, &st, WNOHANG) == d.pid) d.status = st;
    }
    support::drain(d, ms);
}

bool waitfor(Door& d, const std::string& text, int ms = 8000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const size_t at = d.errs.find(text, d.from);
        if (at != std::string::npos) {
            d.from = at + text.size();
            return true;
        }
        if (Clock::now() >= end || (d.out < 0 && d.err < 0)) return false;
        pump(d, 10);
    }
}

void type(Door& d, const std::string& keys) {
    if (write(d.in, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) ADD_FAILURE() << "type";
}

void closeinput(Door& d) {
    if (d.in >= 0) close(d.in);
    d.in = -1;
}

// Waits for the end (killing the door after ms) and returns the wait status.
int finish(Door& d, int ms = 8000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (d.status < 0 && Clock::now() < end) pump(d, 10);
    if (d.status < 0) {
        kill(d.pid, SIGKILL);
        waitpid(d.pid, &d.status, 0);
        ADD_FAILURE() << "the door did not end: " << show(d.errs.substr(d.errs.size() > 300 ? d.errs.size() - 300 : 0));
    }
    while (d.out >= 0 || d.err >= 0) pump(d, 10);
    closeinput(d);
    return d.status;
}

void killnow(Door& d) {
    kill(d.pid, SIGKILL);
    if (d.status < 0) waitpid(d.pid, &d.status, 0);
    finish(d);
}

bool exited0(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
bool exited1(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 1; }

// What the caller and the host's log get for a mark that was not stored.
const std::string NOT_SAVED = "\r\n\aYour place in the bulletins could not be saved.\r\n";
const std::string TOO_LARGE = "Read mark not saved: cannot extend KVNOTES.USR: File too large\r\n";

// Twenty readers of the door before this caller.
std::string others() {
    std::string img;
    for (int n = 1; n <= OTHERS; ++n) img += mark_record("Reader " + std::to_string(n), T0 + n);
    return img;
}

// A tree whose caller is user `user`; with user 7 the caller's own record
// is in the file already.
std::string lay(const Tree& t, uint16_t user) {
    DropFile d;
    d.user = user;
    road_tree(t, d);
    std::string img = others();
    if (user <= OTHERS) img.replace((user - 1) * 29u, 29, mark_record(d.name, T0));
    t.put("KVNOTES.USR", img);
    return img;
}

int32_t now() { return static_cast<int32_t>(std::time(nullptr)); }

// After any end of a call by `user`: the file is no shorter, every other
// record is as it was, new bytes before the caller's record are empty
// records, and the caller's record is the old one or the new mark.
::testing::AssertionResult intact(const std::string& before, const std::string& after, uint16_t user,
                                  int32_t t_lo, int32_t t_hi) {
    const size_t off = (user - 1) * size_t{29};
    if (after.size() < before.size())
        return ::testing::AssertionFailure() << "shorter: " << after.size() << " < " << before.size();
    if (after.size() > std::max(before.size(), off + 29))
        return ::testing::AssertionFailure() << "longer than the caller's record: " << after.size();
    for (int n = 1; static_cast<size_t>(n) * 29 <= before.size(); ++n)
        if (n != user && after.compare((n - 1) * 29u, 29, before, (n - 1) * 29u, 29) != 0)
            return ::testing::AssertionFailure() << "record " << n << " changed";
    const size_t zeros_to = std::min(after.size(), off);
    if (before.size() < zeros_to && after.find_first_not_of('\0', before.size()) < zeros_to)
        return ::testing::AssertionFailure() << "extension not empty at " << after.find_first_not_of('\0', before.size());
    if (after.size() >= off + 29 && after.compare(off, 29, before.size() >= off + 29 ? before.substr(off, 29) : "") != 0) {
        const auto m = mark_at(after, user);
        if (m->name != "Test Caller" || m->time < t_lo || m->time > t_hi)
            return ::testing::AssertionFailure() << "record " << user << ": " << show(m->name) << " at " << m->time;
    }
    return ::testing::AssertionSuccess();
}

// The whole call, Y at the question and Q at the menu.
void wholecall(Door& d) {
    ASSERT_TRUE(waitfor(d, QUESTION)) << show(d.errs);
    type(d, "Y");
    ASSERT_TRUE(waitfor(d, MENU)) << show(d.errs);
    type(d, "Q");
}

// A call that is killed `at` after its start, typed as far as it got.
void killedcall(const Tree& t, Clock::duration at) {
    const auto begin = Clock::now();
    Door d = start(t);
    int stage = 0;
    while (Clock::now() - begin < at && d.status < 0) {
        if (stage == 0 && waitfor(d, QUESTION, 0)) {
            type(d, "Y");
            stage = 1;
        } else if (stage == 1 && waitfor(d, MENU, 0)) {
            type(d, "Q");
            stage = 2;
        }
        pump(d, 0);
    }
    killnow(d);
}

struct Caller {
    const char* what;
    uint16_t user;
};
// The caller's record in the file, and one 60,000 records on, whose mark
// first extends the file by 1.7 MB of empty records.
const Caller CALLERS[] = {{"own record", 7}, {"extension", 60000}};

TEST(Faults, KillAnywhereInTheCallLosesNoRecord) {
    std::mt19937 rng(20261222);
    for (const Caller& c : CALLERS) {
        SCOPED_TRACE(c.what);
        Tree t;
        const std::string before = lay(t, c.user);
        const int32_t t_lo = now();

        // One whole call, to learn when its mark is written.
        const auto begin = Clock::now();
        Door ref = start(t);
        wholecall(ref);
        const auto quit = Clock::now();
        ASSERT_TRUE(exited0(finish(ref)));
        const auto end = Clock::now();
        ASSERT_TRUE(intact(before, t.get("KVNOTES.USR"), c.user, t_lo, now()));
        ASSERT_TRUE(mark_at(t.get("KVNOTES.USR"), c.user)) << "the whole call wrote no mark";

        // Killed anywhere in the call, and more often after the Q, where
        // the mark is written.
        for (int i = 0; i < 16; ++i) {
            t.put("KVNOTES.USR", before);
            const auto whole = end - begin, tail = end - quit;
            const auto at = i % 2 ? Clock::duration(std::uniform_int_distribution<long>(0, whole.count())(rng))
                                  : (quit - begin) + Clock::duration(std::uniform_int_distribution<long>(0, tail.count())(rng));
            killedcall(t, at);
            ASSERT_TRUE(intact(before, t.get("KVNOTES.USR"), c.user, t_lo, now()))
                << "killed " << std::chrono::duration_cast<std::chrono::microseconds>(at).count() << " us in";
        }

        // Whatever a kill left, the next call ends with the mark in place.
        Door again = start(t);
        wholecall(again);
        ASSERT_TRUE(exited0(finish(again)));
        const std::string after = t.get("KVNOTES.USR");
        EXPECT_TRUE(intact(before, after, c.user, t_lo, now()));
        EXPECT_EQ(after.size(), std::max(before.size(), c.user * size_t{29}));
        ASSERT_TRUE(mark_at(after, c.user));
        EXPECT_EQ(mark_at(after, c.user)->name, "Test Caller");
    }
}

TEST(Faults, KillDuringTheExtensionLosesNoRecord) {
    Tree t;
    const uint16_t user = 60000;
    const std::string before = lay(t, user);
    const size_t final_size = user * size_t{29};
    const int32_t t_lo = now();
    // What the caller sees after the Q of a call that stores its mark.
    Door ref = start(t);
    wholecall(ref);
    const size_t quit_at = ref.from;
    ASSERT_TRUE(exited0(finish(ref)));
    const std::string closing = ref.errs.substr(quit_at);
    // A size limit that a host leaves with SIGXFSZ at its default, crossed
    // at a known point of the extension every time: the write fails, the
    // call ends as ever, closing screen and all, the mark is said to be
    // lost, and no record changes.
    std::mt19937 rng(60000);
    for (int i = 0; i < 6; ++i) {
        t.put("KVNOTES.USR", before);
        const size_t limit = std::uniform_int_distribution<size_t>(before.size() + 1, final_size - 1)(rng);
        Door d = start(t, 1, limit, Limit::signal);
        wholecall(d);
        const size_t at = d.from;
        const int status = finish(d);
        ASSERT_TRUE(exited1(status)) << "limit " << limit << ", status " << status;
        EXPECT_EQ(show(d.errs.substr(at)), show(closing + NOT_SAVED)) << "limit " << limit;
        EXPECT_EQ(d.outs, TOO_LARGE);
        const std::string after = t.get("KVNOTES.USR");
        ASSERT_TRUE(intact(before, after, user, t_lo, now())) << "limit " << limit;
        EXPECT_LE(after.size(), limit);
        EXPECT_FALSE(mark_at(after, user));
    }
    // SIGKILL while the file is seen to grow; the extension is quick, so
    // only some of these land inside it.
    const std::string marks = t.bbs() + "/KVNOTES.USR";
    int inside = 0;
    for (int attempt = 0; attempt < 6; ++attempt) {
        t.put("KVNOTES.USR", before);
        Door d = start(t);
        wholecall(d);
        for (;;) {
            // Looked at by name: an open handle here would deny the door
            // its exclusive open.
            struct stat st{};
            if (stat(marks.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) > before.size()) {
                kill(d.pid, SIGKILL);
                inside += static_cast<size_t>(st.st_size) < final_size;
                break;
            }
            if (waitpid(d.pid, &d.status, WNOHANG) == d.pid) break;
        }
        killnow(d);
        ASSERT_TRUE(intact(before, t.get("KVNOTES.USR"), user, t_lo, now()));
    }
    RecordProperty("sigkills_inside_the_extension", inside);
}

TEST(Faults, ShortWriteWhileExtendingChangesNoStoredRecord) {
    Tree t;
    const uint16_t user = 100;
    const std::string before = lay(t, user);
    const int32_t t_lo = now();
    // Room for 1,000 more bytes: the extension of 79 records stops inside.
    Door d = start(t, 1, before.size() + 1000);
    wholecall(d);
    const int status = finish(d);
    EXPECT_TRUE(exited1(status)) << status << show(d.outs);
    std::string after = t.get("KVNOTES.USR");
    EXPECT_TRUE(intact(before, after, user, t_lo, now()));
    EXPECT_LE(after.size(), before.size() + 1000);
    EXPECT_FALSE(mark_at(after, user));
    // A mark not stored is said: to the caller, last, and in the log.
    EXPECT_EQ(d.errs.substr(d.errs.size() - std::min(d.errs.size(), NOT_SAVED.size())), NOT_SAVED);
    EXPECT_EQ(d.outs, TOO_LARGE);

    // With room again, the next call stores its mark.
    Door again = start(t);
    wholecall(again);
    ASSERT_TRUE(exited0(finish(again)));
    after = t.get("KVNOTES.USR");
    EXPECT_TRUE(intact(before, after, user, t_lo, now()));
    ASSERT_EQ(after.size(), user * size_t{29});
    EXPECT_EQ(mark_at(after, user)->name, "Test Caller");
}

// A mark file that cannot be opened at all: a lost volume, or a directory
// where the file should be.
TEST(Faults, MarkFileThatCannotBeOpenedIsSaidAndEndsWithStatusOne) {
    Tree t;
    lay(t, 7);
    std::remove((t.bbs() + "/KVNOTES.USR").c_str());
    ASSERT_EQ(mkdir((t.bbs() + "/KVNOTES.USR").c_str(), 0755), 0);
    Door d = start(t);
    wholecall(d);
    const int status = finish(d);
    EXPECT_TRUE(exited1(status)) << status << show(d.errs);
    EXPECT_EQ(d.errs.substr(d.errs.size() - std::min(d.errs.size(), NOT_SAVED.size())), NOT_SAVED);
    EXPECT_EQ(d.outs, "Read mark not saved: cannot open KVNOTES.USR: Is a directory\r\n");
}

// This node 1 and node 2 in use, with user 2 on node 2.
void lay_two_nodes(const Tree& t) {
    t.write_names({"Ann Arbor", "Other Caller", "", "", "", "", "Test Caller"});
    write_nodes(t, {{3, 0, 0, 7, 0, 0, 0, 0}, {3, 0, 0, 2, 0, 0, 0, 0}, {}, {}});
}

TEST(Faults, ShortWriteOfANodeMessageKeepsTheFileAndAnnouncesNothing) {
    // With SIGXFSZ ignored by the starter, and at its default as a host's
    // ulimit leaves it: the sender is told and goes on either way.
    for (const Limit limit : {Limit::ignored, Limit::signal}) {
        SCOPED_TRACE(limit == Limit::ignored ? "SIGXFSZ ignored" : "SIGXFSZ at its default");
        Tree t;
        road_tree(t);
        lay_two_nodes(t);
        const std::string earlier = "An earlier message\r\n";
        write_file(node_msg_path(t, 2), earlier);
        Door d = start(t, 1, earlier.size() + 10, limit);
        ASSERT_TRUE(waitfor(d, QUESTION)) << show(d.errs);
        type(d, "Y");
        ASSERT_TRUE(waitfor(d, MENU)) << show(d.errs);
        type(d, "\x10");
        ASSERT_TRUE(waitfor(d, "uit [2]: ")) << show(d.errs);
        type(d, "2");
        ASSERT_TRUE(waitfor(d, "Message: ")) << show(d.errs);
        type(d, "Hello node two\r");
        ASSERT_TRUE(waitfor(d, MENU)) << show(d.errs);
        type(d, "Q");
        // The limit keeps the caller's mark out too, and that is said.
        EXPECT_TRUE(exited1(finish(d)));
        EXPECT_NE(d.outs.find("Read mark not saved: "), std::string::npos) << show(d.outs);

        char text[512];
        std::snprintf(text, sizeof text,
                      "\a\x01_\x01w\x01hNode %2d: \x01g%s\x01n\x01g sent you a message:\r\n\x01w\x01h\x01" "4%s\x01n\r\n", 1,
                      "Test Caller", "Hello node two");
        const std::string report = "Error writing " + std::to_string(std::strlen(text)) + " bytes to " + t.data() +
                                   "MSGS\\N002.MSG\r\n";
        EXPECT_NE(d.outs.find(report), std::string::npos) << show(d.outs);
        EXPECT_EQ(d.errs.find("Error writing"), std::string::npos);
        // The message waiting before is whole, with no piece of the new one.
        EXPECT_EQ(read_file(node_msg_path(t, 2)), earlier);
        EXPECT_EQ(read_node(t, 2).flags & NF_NODE_MSG, 0);
    }
}

TEST(Faults, HangUpAtEveryPromptEndsWithStatusZeroAndNoMark) {
    struct Prompt {
        const char* what;
        std::vector<std::pair<std::string, std::string>> script;   // wait for, then type
        std::string last;                                          // where the hang-up comes
    };
    const std::vector<Prompt> prompts = {
        {"question", {}, QUESTION},
        {"menu", {{QUESTION, "Y"}}, MENU},
        {"pause", {{QUESTION, "Y"}, {MENU, "N"}}, PAUSE},
        {"dialogue", {{QUESTION, "Y"}, {MENU, "\x10"}}, "uit [2]: "},
        {"editor", {{QUESTION, "Y"}, {MENU, "\x10"}, {"uit [2]: ", "2"}, {"Message: ", "Half a mess"}}, "Half a mess"},
    };
    for (const Prompt& p : prompts) {
        for (const bool signal : {false, true}) {
            SCOPED_TRACE(std::string(p.what) + (signal ? ", SIGHUP" : ", input ended"));
            Tree t;
            road_tree(t);
            lay_two_nodes(t);
            const std::string marks = t.get("KVNOTES.USR");
            Door d = start(t);
            for (const auto& [wait, keys] : p.script) {
                ASSERT_TRUE(waitfor(d, wait)) << show(d.errs);
                type(d, keys);
            }
            ASSERT_TRUE(waitfor(d, p.last)) << show(d.errs);
            if (signal)
                kill(d.pid, SIGHUP);
            else
                closeinput(d);
            const int status = finish(d);
            EXPECT_TRUE(exited0(status)) << "wait status " << status;
            EXPECT_EQ(t.get("KVNOTES.USR"), marks);
            EXPECT_FALSE(file_exists(node_msg_path(t, 2)));
        }
    }
}

}  // namespace
}  // namespace e2e
