// The door as the host and the line leave it: standard input that ends at
// once or cannot be read, a caller who stops reading and then hangs up, one
// channel for both output streams, and Enter on a real terminal.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/harness.h"
#include "tests/support/spawn.h"

namespace e2e {
namespace {

// Starts the door on node 1 of the tree with the given standard streams.
pid_t startdoor(const Tree& t, int in, int out, int err) {
    support::SpawnSpec plan;
    plan.argv = {KVNOTES_BIN};
    plan.cwd = t.bbs();
    plan.env = {"SBBSNODE=" + t.node(1)};
    plan.fds[0] = in;
    plan.fds[1] = out;
    plan.fds[2] = err;
    plan.close_others = true;
    return support::spawn(plan).pid;
}

// Waits for the door to end; a door that does not end within the guard is
// killed and reported (a guard against hanging the suite, not a timing).
int waitdoor(pid_t pid, int guard_ms = 15000) {
    int status = 0;
    for (int i = 0; i < guard_ms / 10; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the door did not end";
    return -2;
}

std::string drain(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
}

// Input that ends at once, or whose reads fail, is a caller who is gone: the
// door ends silently with status 0 at its first key wait, writing no mark.
TEST(Outside, InputThatEndsOrFailsEndsTheCallAtTheFirstKeyWait) {
    for (const char* what : {"/dev/null", "empty file", "directory"}) {
        SCOPED_TRACE(what);
        Tree t;
        road_tree(t);
        const std::string marks = t.get("KVNOTES.USR");
        int in = -1;
        if (std::string(what) == "/dev/null") {
            in = open("/dev/null", O_RDONLY);
        } else if (std::string(what) == "empty file") {
            write_file(t.root() + "/empty.in", "");
            in = open((t.root() + "/empty.in").c_str(), O_RDONLY);
        } else {
            in = open(t.root().c_str(), O_RDONLY | O_DIRECTORY);
        }
        ASSERT_GE(in, 0);
        int out[2], err[2];
        ASSERT_EQ(pipe(out), 0);
        ASSERT_EQ(pipe(err), 0);
        pid_t pid = startdoor(t, in, out[1], err[1]);
        close(in);
        close(out[1]);
        close(err[1]);
        std::string door;
        std::thread reader([&] { door = drain(err[0]); });
        const std::string std_out = drain(out[0]);
        reader.join();
        EXPECT_EQ(waitdoor(pid), 0);
        EXPECT_EQ(std_out, "");
        // The question is the last thing sent: no message follows it.
        EXPECT_EQ(plain(door).substr(plain(door).size() - QUESTION.size()), QUESTION) << show(door);
        EXPECT_EQ(t.get("KVNOTES.USR"), marks);
        close(out[0]);
        close(err[0]);
    }
}

// A host that starts the door with a standard stream closed: no file of the
// call takes its number, so the screen lands in none of them (it went into
// NODE.DAB when standard error was closed).
TEST(Outside, AClosedStandardStreamTakesNoFileOfTheCall) {
    for (int closed = 0; closed <= 2; closed++) {
        SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
        Tree t;
        road_tree(t);
        const std::string nodes = read_file(t.ctrl() + "NODE.DAB");
        const std::string marks = t.get("KVNOTES.USR");
        const std::string drop = read_file(t.node(1) + "XTRN.DAT");
        int fds[3] = {open("/dev/null", O_RDONLY), open("/dev/null", O_WRONLY), open("/dev/null", O_WRONLY)};
        ASSERT_GE(fds[0], 0);
        const int held = fds[closed];
        fds[closed] = support::SpawnSpec::CLOSED;
        const pid_t pid = startdoor(t, fds[0], fds[1], fds[2]);
        fds[closed] = held;
        for (int fd : fds) close(fd);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(waitdoor(pid), 0);
        EXPECT_EQ(read_file(t.ctrl() + "NODE.DAB"), nodes) << show(read_file(t.ctrl() + "NODE.DAB"));
        EXPECT_EQ(t.get("KVNOTES.USR"), marks);
        EXPECT_EQ(read_file(t.node(1) + "XTRN.DAT"), drop);
    }
}

// A caller who stops reading fills the output; the hang-up that follows
// ends the door at once, from inside the blocked write.
TEST(Outside, HangUpEndsAWriteBlockedOnACallerWhoStoppedReading) {
    Tree t;
    road_tree(t);
    const std::string marks = t.get("KVNOTES.USR");
    // One line, so no pause comes between the door and the full pipe.
    t.put("BULLETIN.ASC", std::string(1 << 20, 'x'));
    int keys[2], err[2];
    ASSERT_EQ(pipe(keys), 0);
    ASSERT_EQ(pipe(err), 0);
    const int capacity = fcntl(err[0], F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    int devnull = open("/dev/null", O_WRONLY);
    pid_t pid = startdoor(t, keys[0], devnull, err[1]);
    close(devnull);
    close(keys[0]);
    close(err[1]);
    std::string seen;
    char c;
    for (int i = 0; i < 100000 && seen.find(QUESTION) == std::string::npos && read(err[0], &c, 1) == 1; ++i) seen += c;
    ASSERT_NE(seen.find(QUESTION), std::string::npos) << show(seen);
    ASSERT_EQ(write(keys[1], "y", 1), 1);
    // The output is blocked once the pipe is full and nobody reads it; the
    // door's 4096-byte writes leave the pages short of the capacity.
    const int full = capacity - 2 * 4096;
    int queued = 0;
    for (int i = 0; i < 1500 && queued < full; ++i) {
        ioctl(err[0], FIONREAD, &queued);
        if (queued < full) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(queued, full);
    kill(pid, SIGHUP);
    EXPECT_EQ(waitdoor(pid), 0);
    EXPECT_EQ(t.get("KVNOTES.USR"), marks);
    close(keys[1]);
    close(err[0]);
}

// With both streams on one channel, a loader message on standard output
// comes after the door output that was queued before it.
TEST(Outside, LoaderMessageFollowsTheQueuedDoorOutput) {
    Tree t;
    road_tree(t);
    const std::string names = t.data() + "USER/NAME.DAT";
    int held = open(names.c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    int in = open("/dev/null", O_RDONLY);
    int both[2];
    ASSERT_EQ(pipe(both), 0);
    pid_t pid = startdoor(t, in, both[1], both[1]);
    close(in);
    close(both[1]);
    const std::string seen = drain(both[0]);
    EXPECT_EQ(waitdoor(pid), 1);
    // The colour reset of the start values is the door output queued first.
    EXPECT_EQ(seen, "\x1b[0m\a\r\nNOPEN: ACCESS DENIED\r\n\a\r\n\aError opening " + names + "\r\n") << show(seen);
    close(both[0]);
    close(held);
}

bool readuntil(int master, std::string& seen, const std::string& want) {
    for (int i = 0; i < 800 && seen.find(want) == std::string::npos; ++i) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, static_cast<size_t>(n));
    }
    return seen.find(want) != std::string::npos;
}

// On a terminal, Enter sends CR; raw mode passes it untranslated, so at the
// question it is the default answer Yes and the menu follows.
TEST(Outside, EnterOnATerminalAnswersYes) {
    Tree t;
    road_tree(t);
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios cooked{};
    ASSERT_EQ(tcgetattr(slave, &cooked), 0);
    ASSERT_NE(cooked.c_iflag & ICRNL, 0u);  // the terminal would turn CR into LF
    pid_t pid = startdoor(t, slave, slave, slave);
    std::string seen;
    ASSERT_TRUE(readuntil(master, seen, QUESTION)) << show(seen);
    termios raw{};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_iflag & ICRNL, 0u);
    ASSERT_EQ(write(master, "\r", 1), 1);
    EXPECT_TRUE(readuntil(master, seen, MENU)) << show(seen);
    EXPECT_NE(seen.find("Yes\r\n"), std::string::npos) << show(seen);
    ASSERT_EQ(write(master, "Q", 1), 1);
    // Keep reading so that the door never blocks on a full terminal.
    int status = -1;
    pid_t ended = 0;
    for (int i = 0; i < 1500 && (ended = waitpid(pid, &status, WNOHANG)) == 0; ++i) {
        pollfd p{master, POLLIN, 0};
        char buf[4096];
        if (poll(&p, 1, 10) > 0 && read(master, buf, sizeof buf) <= 0) break;
    }
    if (ended == 0) {
        EXPECT_EQ(waitdoor(pid), 0);
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    close(slave);
    close(master);
}

}  // namespace
}  // namespace e2e
