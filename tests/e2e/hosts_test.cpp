// Stand-ins for today's hosts that write DOOR32.SYS, with the real binary:
// the caller on standard input and output of a pty (standard error is the
// host's log), the pty resized during a bulletin, the caller's own telnet
// socket with a client's negotiation, and socket handles that are no
// socket.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/harness.h"
#include "tests/support/spawn.h"

extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The door on node 1 of the tree, in its bulletin directory.
support::SpawnSpec doorspec(const Tree& t) {
    support::SpawnSpec plan;
    plan.argv = {KVNOTES_BIN};
    plan.cwd = t.bbs();
    plan.env = {"SBBSNODE=" + t.node(1)};
    return plan;
}

int waitdoor(pid_t pid, int ms) {
    int wstatus = 0;
    for (int i = 0; i < ms / 10 && waitpid(pid, &wstatus, WNOHANG) == 0; i++) usleep(10000);
    if (waitpid(pid, &wstatus, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);
        return -1;
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

// Everything left on a pipe (the writer has ended).
std::string drain(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

// ---- The caller on a pty ---------------------------------------------------

// The door with standard input and output on a pty that is its controlling
// terminal (so a resize sends it SIGWINCH), standard error on a pipe.
struct PtyDoor {
    int master = -1;
    int err = -1;
    pid_t pid = -1;
    std::string seen;
    size_t from = 0;

    PtyDoor(const Tree& t, unsigned short rows, unsigned short cols) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        EXPECT_EQ(grantpt(master), 0);
        EXPECT_EQ(unlockpt(master), 0);
        resize(rows, cols);
        const std::string slavename = ptsname(master);
        support::SpawnSpec plan = doorspec(t);
        plan.terminal = slavename;
        plan.fds[0] = plan.fds[1] = support::SpawnSpec::TERMINAL;
        const support::Child c = support::spawn(plan);
        pid = c.pid;
        err = c.err;
    }
    ~PtyDoor() {
        if (pid > 0) waitdoor(pid, 0);
        if (master >= 0) close(master);
        if (err >= 0) close(err);
    }

    void resize(unsigned short rows, unsigned short cols) const {
        struct winsize ws{};
        ws.ws_row = rows;
        ws.ws_col = cols;
        EXPECT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
    }
    // Reads until want shows up after the last text found.
    bool expect(const std::string& want, int ms = 8000) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const size_t at = seen.find(want, from);
            if (at != std::string::npos) {
                from = at + want.size();
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0 || !readsome(static_cast<int>(left))) {
                ADD_FAILURE() << "never saw \"" << show(want) << "\" in \"" << show(seen) << "\"";
                return false;
            }
        }
    }
    bool readsome(int ms) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return true;
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return false;   // EIO: every slave end is closed
        seen.append(buf, static_cast<size_t>(n));
        return true;
    }
    // Answers every pause with a key until the menu shows.
    bool pagetomenu() {
        for (int i = 0; i < 10; i++) {
            const auto end = Clock::now() + std::chrono::seconds(8);
            for (;;) {
                const size_t pause = seen.find(PAUSE, from), menu = seen.find(MENU, from);
                if (menu < pause) return expect(MENU);
                if (pause != std::string::npos) {
                    from = pause + PAUSE.size();
                    type(" ");
                    break;
                }
                if (Clock::now() >= end || !readsome(50)) return expect(MENU, 0);
            }
        }
        return expect(MENU, 0);
    }
    void type(const std::string& keys) const {
        EXPECT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Reads the rest and waits for the end; returns the exit status.
    int finish(std::string* stderr_text) {
        const auto end = Clock::now() + std::chrono::seconds(8);
        while (Clock::now() < end && readsome(50)) {
        }
        const int status = waitdoor(pid, 2000);
        pid = -1;
        *stderr_text = drain(err);
        err = -1;
        return status;
    }
};

TEST(HostStdio, WholeCallOnStandardInputAndOutputOfAPty) {
    Tree t;
    door32_tree(t, "2", "0");
    PtyDoor d(t, 24, 80);
    ASSERT_TRUE(d.expect(QUESTION));
    d.type("Y");
    ASSERT_TRUE(d.expect(MENU));
    d.type("N");
    ASSERT_TRUE(d.expect(PAUSE));
    d.type(" ");
    ASSERT_TRUE(d.expect(PAUSE));
    d.type(" ");
    ASSERT_TRUE(d.expect(MENU));
    d.type("Q");
    std::string err;
    EXPECT_EQ(d.finish(&err), 0);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(in_order(plain(d.seen), {TITLE, "\r\nThere are new bulletins!", "Yes\r\n", "MENU SCREEN\r\n",
                                         "\r\nNew Bulletins: 3, 12\r\n", MENU_PROMPT, "N\r\n", road_text(3),
                                         road_text(12), "\r\nNew Bulletins: None\r\n", MENU_PROMPT, "Q\r\n"}));
    EXPECT_TRUE(d.seen.ends_with("Q\x1b[0m\r\n" + CLS)) << show(d.seen);
    auto m = mark_at(t.get("KVNOTES.USR"), 7);
    ASSERT_TRUE(m);
    EXPECT_GT(m->time, T0);
}

// The pause falls on the window's last row, and after a resize at the next
// pause on the new one; a window that gives no size is 24 rows.
TEST(HostStdio, ResizedPtyMovesTheNextPause) {
    struct Case {
        unsigned short rows, resized;
        const char* first;    // the line just above the first pause
        const char* second;   // and the next one, after the resize
    };
    const Case cases[] = {
        {30, 20, "Line 29", "Line 48"},
        {20, 40, "Line 19", "Line 58"},
        {0, 30, "Line 23", "Line 52"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, then " + std::to_string(c.resized));
        Tree t;
        door32_tree(t, "0", "0");
        t.put("NEWS.ASC", numbered_lines(80), T0 + 3600);
        PtyDoor d(t, c.rows, 80);
        ASSERT_TRUE(d.expect(QUESTION));
        d.type("Y");
        ASSERT_TRUE(d.expect(MENU));
        d.type("3\r");
        ASSERT_TRUE(d.expect(PAUSE));
        EXPECT_TRUE(plain(d.seen).ends_with(std::string(c.first) + "\r\n" + PAUSE)) << show(d.seen);
        d.resize(c.resized, 80);
        d.type(" ");
        ASSERT_TRUE(d.expect(PAUSE));
        EXPECT_TRUE(plain(d.seen).ends_with(std::string(c.second) + "\r\n" + PAUSE)) << show(d.seen);
        d.type(" ");
        ASSERT_TRUE(d.pagetomenu());
        d.type("Q");
        std::string err;
        EXPECT_EQ(d.finish(&err), 0);
        EXPECT_EQ(err, "");
    }
}

// ---- The caller's telnet socket ----------------------------------------------

const std::string IAC = "\xFF", WILL = "\xFB", DO = "\xFD", DONT = "\xFE", SB = "\xFA", SE = "\xF0";
const std::string TTYPE = "\x18", NAWS = "\x1F", SGA = "\x03", ECHO_ = std::string(1, '\x01');

std::string naws(int cols, int rows) {
    return IAC + SB + NAWS + std::string{char(cols >> 8), char(cols & 0xFF), char(rows >> 8), char(rows & 0xFF)} + IAC +
           SE;
}

// What a telnet client answers a host that offered to echo and suppress
// go-ahead and asked for the terminal type and window size: it reaches the
// door when the host hands the socket over before reading it.
const std::string CLIENT_HELLO =
    IAC + WILL + TTYPE + IAC + WILL + NAWS + IAC + DO + ECHO_ + IAC + DO + SGA + naws(80, 24);

// The door on descriptor 3, one end of a socketpair; the test is the
// client on the other. Standard input holds bytes the door must not read.
struct TelnetDoor {
    int sock = -1, out = -1, err = -1, in = -1, in_rd = -1;
    pid_t pid = -1;
    std::string wire;   // every byte the door sent on the socket
    size_t from = 0;

    TelnetDoor(const Tree& t, const std::vector<std::string>& args = {}) {
        int sv[2], i[2], o[2], e[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        EXPECT_EQ(pipe2(i, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(o, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(e, O_CLOEXEC), 0);
        EXPECT_EQ(write(i[1], "YNQ", 3), 3);
        support::SpawnSpec plan = doorspec(t);
        plan.argv.insert(plan.argv.end(), args.begin(), args.end());
        plan.fds[0] = i[0];
        plan.fds[1] = o[1];
        plan.fds[2] = e[1];
        plan.fds[3] = sv[1];
        pid = support::spawn(plan).pid;
        close(sv[1]);
        close(o[1]);
        close(e[1]);
        sock = sv[0];
        in = i[1];
        in_rd = i[0];
        out = o[0];
        err = e[0];
    }
    ~TelnetDoor() {
        if (pid > 0) waitdoor(pid, 0);
        for (int fd : {sock, out, err, in, in_rd})
            if (fd >= 0) close(fd);
    }
    void send(const std::string& bytes) const {
        EXPECT_EQ(write(sock, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    bool readsome(int ms) {
        pollfd p{sock, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return true;
        char buf[4096];
        const ssize_t n = read(sock, buf, sizeof buf);
        if (n <= 0) return false;
        wire.append(buf, static_cast<size_t>(n));
        return true;
    }
    // Looks for text in the door's output with its IAC IAC pairs undone.
    bool expect(const std::string& want) {
        const auto end = Clock::now() + std::chrono::seconds(8);
        for (;;) {
            const size_t at = wire.find(want, from);
            if (at != std::string::npos) {
                from = at + want.size();
                return true;
            }
            if (Clock::now() >= end || !readsome(50)) {
                ADD_FAILURE() << "never saw \"" << show(want) << "\" in \"" << show(wire) << "\"";
                return false;
            }
        }
    }
    bool pagetomenu() {
        for (int i = 0; i < 10; i++) {
            const auto end = Clock::now() + std::chrono::seconds(8);
            for (;;) {
                const size_t pause = wire.find(PAUSE, from), menu = wire.find(MENU, from);
                if (menu < pause) return expect(MENU);
                if (pause != std::string::npos) {
                    from = pause + PAUSE.size();
                    send(" ");
                    break;
                }
                if (Clock::now() >= end || !readsome(50)) return expect(MENU);
            }
        }
        return expect(MENU);
    }
    // Reads to the end of the call; returns the exit status.
    int finish(std::string* stdout_text, std::string* stderr_text) {
        const auto end = Clock::now() + std::chrono::seconds(8);
        while (Clock::now() < end && readsome(50)) {
        }
        const int status = waitdoor(pid, 2000);
        pid = -1;
        *stdout_text = drain(out);
        *stderr_text = drain(err);
        out = err = -1;
        return status;
    }
    // What is left of the bytes on standard input, once the door has ended.
    std::string stdin_left() {
        close(in);
        in = -1;
        const std::string left = drain(in_rd);
        in_rd = -1;
        return left;
    }
};

// The client's negotiation is no keys (its 0x03 and NAWS bytes would quit
// the question and open a pop-up), the door answers only what is not yet
// agreed, NAWS gives the pause its height and a new NAWS moves it, and
// Enter as CR NUL or CR LF and IAC IAC in keys are single keys.
TEST(TelnetSocket, ClientNegotiationNawsAndEnterForms) {
    Tree t;
    door32_tree(t, "2", "3");
    t.put("NEWS.ASC", numbered_lines(80), T0 + 3600);
    TelnetDoor d(t);
    d.send(CLIENT_HELLO);
    ASSERT_TRUE(d.expect(QUESTION));
    d.send("Y");
    ASSERT_TRUE(d.expect(MENU));
    d.send(std::string("3\r\0", 3));
    ASSERT_TRUE(d.expect(PAUSE));
    EXPECT_TRUE(plain(d.wire).ends_with("Line 23\r\n" + PAUSE)) << show(d.wire);
    d.send(naws(100, 30) + " ");
    ASSERT_TRUE(d.expect(PAUSE));
    EXPECT_TRUE(plain(d.wire).ends_with("Line 52\r\n" + PAUSE)) << show(d.wire);
    d.send(" ");
    ASSERT_TRUE(d.pagetomenu());
    d.send("1\r\n");
    ASSERT_TRUE(d.expect(road_text(1)));
    ASSERT_TRUE(d.expect(MENU));
    d.send(IAC + IAC + "Q");
    std::string out, err;
    EXPECT_EQ(d.finish(&out, &err), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_EQ(d.stdin_left(), "YNQ");
    // The only negotiation the door sends: its answers to the hello.
    // (WILL NAWS is taken as the late acknowledgement of the host's DO.)
    const std::string answers = IAC + DONT + TTYPE;
    EXPECT_NE(d.wire.find(answers), std::string::npos) << show(d.wire);
    EXPECT_EQ(count(d.wire, IAC), 1u) << show(d.wire);
    EXPECT_EQ(count(d.wire, "not available"), 0u);
    EXPECT_TRUE(in_order(plain(d.wire), {TITLE, "Yes\r\n", MENU_PROMPT, "3\r\n", "Line 80\r\n", MENU_PROMPT,
                                         "1\r\n", road_text(1), MENU_PROMPT, "Q\r\n"}));
    auto m = mark_at(t.get("KVNOTES.USR"), 7);
    ASSERT_TRUE(m);
    EXPECT_GT(m->time, T0);
}

// CP437 0xFF (a no-break space in art) leaves as IAC IAC, so the client
// never takes it and the next byte for a command; as UTF-8 it is C2 A0 and
// needs no doubling.
TEST(TelnetSocket, ByteFFInABulletinGoesAsIacIac) {
    const std::string text = "A\xFF" "B\xFF\xFF" + std::string(5000, '\xFF') + "C\r\n";
    for (bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "/UTF8" : "CP437");
        Tree t;
        door32_tree(t, "2", "3");
        t.put("NEWS.ASC", text, T0 + 3600);
        TelnetDoor d(t, utf8 ? std::vector<std::string>{"/UTF8"} : std::vector<std::string>{});
        ASSERT_TRUE(d.expect(QUESTION));
        d.send("Y");
        ASSERT_TRUE(d.expect(MENU));
        d.send("3\r");
        ASSERT_TRUE(d.expect(MENU));
        d.send("Q");
        std::string out, err;
        EXPECT_EQ(d.finish(&out, &err), 0);
        std::string want;
        for (char c : text) want += c == '\xFF' ? (utf8 ? std::string("\xC2\xA0") : IAC + IAC) : std::string(1, c);
        EXPECT_NE(d.wire.find(want), std::string::npos) << show(d.wire.substr(0, 400));
        EXPECT_EQ(count(d.wire, IAC), utf8 ? 0u : 2u * 5003u);
    }
}

// ---- Socket handles that are no socket -------------------------------------

TEST(Door32Socket, HandleThatIsNoSocketEndsWithStatusOne) {
    const std::string file_path = "/tmp/kvh4-handle." + std::to_string(getpid());
    struct Case {
        const char* what;
        std::string handle;
        int (*open3)(const std::string&);   // what descriptor 3 is; nullptr: nothing
    };
    const Case cases[] = {
        {"closed", "9", nullptr},
        {"regular file", "3", [](const std::string& p) { return open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600); }},
        {"read-only file", "3", [](const std::string& p) { return open(p.c_str(), O_RDONLY | O_CREAT, 0600); }},
        {"pipe", "3", [](const std::string&) {
             int p[2];
             if (pipe(p) != 0) return -1;
             return p[1];   // the reading end stays open in the test
         }},
        {"/dev/zero", "3", [](const std::string&) { return open("/dev/zero", O_RDWR); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tree t;
        door32_tree(t, "2", c.handle);
        const int fd = c.open3 ? c.open3(file_path) : -1;
        if (c.open3) {
            ASSERT_GE(fd, 0);
        }
        int o[2], e[2];
        ASSERT_EQ(pipe2(o, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(e, O_CLOEXEC), 0);
        const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
        support::SpawnSpec plan = doorspec(t);
        plan.fds[0] = devnull;
        plan.fds[1] = o[1];
        plan.fds[2] = e[1];
        plan.fds[3] = fd;
        const pid_t pid = support::spawn(plan).pid;
        close(o[1]);
        close(e[1]);
        close(devnull);
        const int status = waitdoor(pid, 5000);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(drain(o[0]), "Can't use socket handle " + c.handle + " from " + t.node(1) + "DOOR32.SYS\n");
        EXPECT_EQ(drain(e[0]), "");
        if (fd >= 0) close(fd);
        // Nothing of the call went into the file.
        struct stat st{};
        if (stat(file_path.c_str(), &st) == 0) {
            EXPECT_EQ(st.st_size, 0);
        }
    }
    unlink(file_path.c_str());
}

}  // namespace
}  // namespace e2e
