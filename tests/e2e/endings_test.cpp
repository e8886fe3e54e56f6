// How the real door ends on a pty: a caller who stops reading ends the call
// at the time limit, a SIGTERM at a pause puts the waiting messages back as
// a hang-up does, and a host that stops copying the moment the door exits
// (as WWIV's stdio bridge does) still gets every byte of the last screen.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <utility>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/nodes.h"
#include "tests/support/spawn.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

struct Pty {
    int master = -1;
    int slave = -1;
};

// A pty of the given rows, in cooked mode as a host leaves it.
Pty openpty(int rows) {
    Pty p;
    p.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (p.master < 0 || grantpt(p.master) != 0 || unlockpt(p.master) != 0) return p;
    p.slave = open(ptsname(p.master), O_RDWR | O_NOCTTY);
    struct winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = 80;
    ioctl(p.master, TIOCSWINSZ, &ws);
    return p;
}

// The door on node 1 with the pty slave as all three streams; the test's
// copy of the slave is closed, so the door holds the only one.
// A host that starts its doors with the signals that end them blocked.
void blockendsignals(const void*) {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : {SIGTERM, SIGQUIT, SIGHUP, SIGINT}) sigaddset(&held, sig);
    sigprocmask(SIG_BLOCK, &held, nullptr);
}

pid_t startonpty(const Tree& t, Pty& p, const char* option = nullptr, bool blocked = false) {
    support::SpawnSpec plan;
    if (blocked) plan.in_child = blockendsignals;
    plan.argv = {KVNOTES_BIN};
    if (option) plan.argv.push_back(option);
    plan.cwd = t.bbs();
    plan.env = {"SBBSNODE=" + t.node(1)};
    plan.fds[0] = plan.fds[1] = plan.fds[2] = p.slave;
    plan.close_others = true;
    const pid_t pid = support::spawn(plan).pid;
    close(p.slave);
    p.slave = -1;
    return pid;
}

bool readuntil(int master, std::string& seen, const std::string& want, int ms = 8000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (seen.find(want) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// The exit status (128 + n for a death by signal n); a door that does not
// end within the guard is killed and reported.
int waitexit(pid_t pid, int master, std::string* seen, int guard_ms = 15000) {
    int status = 0;
    // By the clock: once the door has closed the pty's slave, reads fail at
    // once while the process is still on its way out.
    const auto end = Clock::now() + std::chrono::milliseconds(guard_ms);
    while (Clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (!seen || !readuntil(master, *seen, "\x01never", 10))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the door did not end";
    return -2;
}

// ---- A caller who stops reading --------------------------------------------

TEST(Endings, ACallerWhoStopsReadingAPtyEndsTheCallAtTheTimeLimit) {
    Tree t;
    DropFile d;
    d.seconds_left = 3;
    road_tree(t, d);
    const std::string marks = t.get("KVNOTES.USR");
    // One line, so no pause comes between the door and the full pty.
    t.put("BULLETIN.ASC", std::string(1 << 20, 'x'));
    Pty p = openpty(24);
    ASSERT_GE(p.slave, 0);
    const auto start = Clock::now();
    const pid_t pid = startonpty(t, p);
    std::string seen;
    ASSERT_TRUE(readuntil(p.master, seen, QUESTION)) << show(seen);
    ASSERT_EQ(write(p.master, "y", 1), 1);
    // Nobody reads again: the door's writes wait on a full pty until the
    // call's time is up, then it ends as at a hang-up.
    EXPECT_EQ(waitexit(pid, p.master, nullptr), 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(seconds, 3.0);
    EXPECT_LT(seconds, 8.0);
    EXPECT_EQ(t.get("KVNOTES.USR"), marks);
    close(p.master);
}

// ---- SIGTERM at a pause inside waiting messages ------------------------------

constexpr uint16_t NF_NODE_MSG = 0x0800;

std::string note(int n) {
    char text[24];
    std::snprintf(text, sizeof text, "Note %02d", n);
    return text;
}

std::string message(int n) {
    const std::string text = note(n);
    return std::string("\a\x01_\x01w\x01hNode  2: \x01gOther Caller\x01n\x01g sent you a message:\r\n"
                       "\x01w\x01h\x01" "4") + text + "\x01n\r\n";
}

TEST(Endings, SigtermAtAPauseInsideMessagesPutsTheRestBackAsAHangUp) {
    // Also from a host that left the signal blocked.
    for (const auto& [sig, blocked] : {std::pair{SIGTERM, false}, std::pair{SIGQUIT, false}, std::pair{SIGTERM, true}}) {
        SCOPED_TRACE(std::to_string(sig) + (blocked ? ", blocked by the host" : ""));
        Tree t;
        DropFile d;
        d.rows = 10;
        road_tree(t, d);
        write_nodes(t, {{3, 0, 0, 7, 0, 0, 0, 0}, {3, 0, 1, 2, 28800, 0, 0, 0}, {}, {}});
        t.put("BULLETIN.ASC", "MENU SCREEN\r\n\x01S");
        const std::string marks = t.get("KVNOTES.USR");
        for (int n = 1; n <= 12; n++) leave_node_message(t, 1, message(n));
        Pty p = openpty(10);
        ASSERT_GE(p.slave, 0);
        const pid_t pid = startonpty(t, p, nullptr, blocked);
        std::string seen;
        ASSERT_TRUE(readuntil(p.master, seen, QUESTION)) << show(seen);
        ASSERT_EQ(write(p.master, "Y", 1), 1);
        ASSERT_TRUE(readuntil(p.master, seen, PAUSE)) << show(seen);
        kill(pid, sig);
        EXPECT_EQ(waitexit(pid, p.master, &seen), 128 + sig);
        close(p.master);
        // The notes the screen showed whole, then the rest in the file, in
        // order, once each; the mark as a hang-up leaves it.
        const std::string screen = plain(seen);
        int shown = 0;
        while (shown < 12 && screen.find(note(shown + 1)) != std::string::npos) shown++;
        EXPECT_GE(shown, 1) << show(screen);
        EXPECT_LT(shown, 12) << show(screen);
        std::string rest;
        for (int n = shown + 1; n <= 12; n++) rest += message(n);
        EXPECT_EQ(read_file(node_msg_path(t, 1)), rest);
        EXPECT_TRUE(read_node(t, 1).flags & NF_NODE_MSG);
        EXPECT_EQ(t.get("KVNOTES.USR"), marks);
    }
}

// ---- The last screen on a host that stops copying at the exit ----------------

struct Copied {
    std::string got;    // what the copier took
    std::string left;   // what the door wrote that it never took
    int status = -1;
    double exit_after_last_ms = 0;
};

// Copies one byte at a time and stops the moment waitpid says the door has
// exited, as WWIV's stdio bridge does; each byte costs it a moment (its
// send to the caller). Keys go once `after` is seen.
Copied copybytewise(pid_t pid, int master, const std::string& after = "", const std::string& keys = "") {
    Copied c;
    auto last = Clock::now();
    bool typed = keys.empty();
    const auto guard = Clock::now() + std::chrono::seconds(20);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            c.exit_after_last_ms = std::chrono::duration<double, std::milli>(Clock::now() - last).count();
            c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (Clock::now() > guard) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the door did not end";
            break;
        }
        pollfd p{master, POLLIN, 0};
        char ch;
        if (poll(&p, 1, 1) > 0 && read(master, &ch, 1) == 1) {
            c.got += ch;
            last = Clock::now();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (!typed && c.got.ends_with(after)) {
                typed = true;
                if (write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) ADD_FAILURE();
            }
        }
    }
    fcntl(master, F_SETFL, O_NONBLOCK);
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) c.left.append(buf, static_cast<size_t>(n));
    return c;
}

std::string doorsys(long seconds) {
    std::vector<std::string> l = {"COM0:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", "Test Caller", "Home Town",
                                  "555 555-1212", "555 555-1213", "SECRET", "50", "12", "12/24/26",
                                  std::to_string(seconds), "45", "GR", "20", "Y", "1", "1", "12/31/99", "7"};
    l.resize(31, "0");
    std::string s;
    for (const auto& x : l) s += x + "\r\n";
    return s;
}

TEST(Endings, AHostThatStopsCopyingAtTheExitGetsTheLastScreen) {
    struct Case {
        const char* what;
        const char* drop;      // "door32", "doorsys" or "none"
        std::string after, keys;
        std::string last;      // the copier must have it whole, at the end
        std::string message;   // and this before it
        int status;
    };
    const std::vector<Case> cases = {
        {"closing title after Q", "door32", MENU, "Q", TITLE + "\r\n", "uit]: Q", 0},
        {"time's up", "doorsys", "", "", "Time's up.\n", "Time's up.", 0},
        {"loader failure", "none", "", "", "\n", "No drop file in ", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tree t;
        door32_tree(t, "0", "0");
        if (std::string(c.drop) != "door32") std::remove((t.node(1) + "DOOR32.SYS").c_str());
        if (std::string(c.drop) == "doorsys") write_file(t.node(1) + "DOOR.SYS", doorsys(2));
        Pty p = openpty(25);
        ASSERT_GE(p.slave, 0);
        // As the WWIV guide's entry starts it.
        const pid_t pid = startonpty(t, p, "/NOASK");
        const Copied got = copybytewise(pid, p.master, c.after, c.keys);
        close(p.master);
        EXPECT_EQ(got.status, c.status);
        EXPECT_TRUE(plain(got.got).ends_with(c.last)) << show(got.got);
        EXPECT_NE(got.got.find(c.message), std::string::npos) << show(got.got);
        EXPECT_EQ(got.left, "");
        // The door lingers for the host, boundedly.
        EXPECT_LE(got.exit_after_last_ms, 250.0);
    }
}

}  // namespace
}  // namespace e2e
