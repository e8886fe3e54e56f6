// The door on a real terminal: keys come raw while it runs, and the terminal
// is handed back as it was however the door ends.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/harness.h"
#include "tests/support/spawn.h"

namespace e2e {
namespace {

constexpr tcflag_t COOKED = ICANON | ECHO;

// Reads what the door wrote until `want` shows up or the time is over.
bool readuntil(int master, std::string& seen, const std::string& want, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (seen.find(want) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, static_cast<size_t>(n));
    }
    return true;
}

TEST(Terminal, RawWhileTheDoorRunsAndRestoredAtEveryEnd) {
    struct Case {
        const char* what;
        const char* key;   // typed at the question, or nullptr
        int sig;           // sent at the question, or 0
    };
    const std::vector<Case> cases = {
        {"question answered No", "n", 0},
        {"hang-up", nullptr, SIGHUP},
        {"terminated", nullptr, SIGTERM},
        {"alarm", nullptr, SIGALRM},
        {"user signal", nullptr, SIGUSR1},
        {"CPU limit", nullptr, SIGXCPU},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Tree t;
        road_tree(t);
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        const std::string slavename = ptsname(master);
        int slave = open(slavename.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        termios before{};
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        ASSERT_EQ(before.c_lflag & COOKED, COOKED);

        support::SpawnSpec plan;
        plan.argv = {KVNOTES_BIN};
        plan.cwd = t.bbs();
        plan.env = {"SBBSNODE=" + t.node(1)};
        plan.fds[0] = plan.fds[1] = plan.fds[2] = slave;
        plan.close_others = true;   // the master too
        const pid_t pid = support::spawn(plan).pid;
        ASSERT_GE(pid, 0);

        std::string seen;
        EXPECT_TRUE(readuntil(master, seen, QUESTION, 8000)) << show(seen);
        termios during{};
        ASSERT_EQ(tcgetattr(slave, &during), 0);
        EXPECT_EQ(during.c_lflag & COOKED, 0u);
        EXPECT_EQ(during.c_iflag & ICRNL, 0u);  // Enter must arrive as CR

        if (c.key) {
            ASSERT_EQ(write(master, c.key, 1), 1);
        }
        if (c.sig) kill(pid, c.sig);
        int status = 0;
        // Keep reading so that the door never blocks on a full terminal.
        for (int i = 0; i < 800 && waitpid(pid, &status, WNOHANG) == 0; ++i) readuntil(master, seen, "\x01never", 10);
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the door did not end";
        }

        termios after{};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        close(slave);
        close(master);
    }
}

}  // namespace
}  // namespace e2e
