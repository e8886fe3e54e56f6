// The terminal and clock services through seams of the system-call table,
// in forked children: a caller who stops reading on a socket, a pty and a
// pipe, on a clock the test moves; the window size asked once per
// SIGWINCH; the key sleep's timer, a signal just before its ppoll (with the
// wake pipe and without), and its wake without a timer; the calls on a
// key's way from the wake to the answer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "tests/realplatform/children.h"
#include "platform/syscalls_internal.h"

namespace {

// Runs child() in a fork whose standard input is a pipe the parent holds
// open, with peer set up by the test as its descriptor 2 when given.
// Returns the child's exit status, or -1 when it did not exit.
int inchild(const std::function<int()>& child, int err_fd = -1) {
    int keys[2];
    if (pipe(keys) != 0) return -1;
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        alarm(30);
        dup2(keys[0], 0);
        close(keys[0]);
        if (err_fd >= 0) dup2(err_fd, 2);
        _exit(child());
    }
    close(keys[0]);
    int status = 0;
    const pid_t got = waitpid(pid, &status, 0);
    close(keys[1]);
    if (got != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// ---- A caller who never reads --------------------------------------------

// The monotonic and wall clocks of the child, moved only by the waits.
constexpr int64_t WALL0 = 1'800'000'000;
uint64_t fake_ns = 0;

int fakeclock(clockid_t clock, struct timespec* ts) {
    const uint64_t ns = fake_ns + (clock == CLOCK_REALTIME ? uint64_t{WALL0} * 1'000'000'000u : 5'000'000'000u);
    ts->tv_sec = static_cast<time_t>(ns / 1'000'000'000u);
    ts->tv_nsec = static_cast<long>(ns % 1'000'000'000u);
    return 0;
}

// A wait for room: the first `drains` waits end after 12 s with the caller
// taking what waits for him; the rest find no room until their time has
// passed.
int drains = 0;
int peer_fd = -1;
bool term_in_wait = false;   // the first wait is cut short by SIGTERM

int fakepoll(struct pollfd* fds, nfds_t n, int timeout_ms) {
    for (nfds_t i = 0; i < n; i++) fds[i].revents = 0;
    if (term_in_wait && timeout_ms > 0 && (fds[0].events & POLLOUT)) {
        term_in_wait = false;
        raise(SIGTERM);
        errno = EINTR;
        return -1;
    }
    if (drains > 0 && timeout_ms > 12'000) {
        drains--;
        fake_ns += 12'000'000'000u;
        char buf[65536];
        (void)!read(peer_fd, buf, sizeof buf);
        usleep(20000);   // a pty's room comes back once the kernel has moved on what waits
        fds[0].revents = POLLOUT;
        return 1;
    }
    if (timeout_ms > 0) fake_ns += static_cast<uint64_t>(timeout_ms) * 1'000'000u;
    return 0;
}

// Writes until the output counts as broken; returns the fake seconds that
// took (255 when it never did).
int secondsuntilbroken(int64_t until, uint32_t stall) {
    sys.clock_gettime = fakeclock;
    sys.poll = fakepoll;
    plat_out_limits(until, stall);
    const std::string block(4096, 'x');
    for (int i = 0; i < 100000 && !plat_hungup(); i++)
        plat_out_bytes(reinterpret_cast<const uint8_t*>(block.data()), block.size());
    if (!plat_hungup()) return 255;
    return static_cast<int>(fake_ns / 1'000'000'000u);
}

struct Peer {
    const char* what;
    int child_fd = -1;   // the door's end
    int keep_fd = -1;    // the caller's end, never read
};

Peer makepeer(const char* what) {
    Peer p{what};
    const std::string w = what;
    if (w == "socket") {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) p = {what, sv[1], sv[0]};
    } else if (w.starts_with("pty")) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            p = {what, open(ptsname(master), O_RDWR | O_NOCTTY), master};
    } else {
        int fds[2];
        if (pipe(fds) == 0) p = {what, fds[1], fds[0]};
    }
    return p;
}

// A pty takes more for a while after it first refuses, as the kernel moves
// what waits on (slower still under a sanitizer): filled until it takes
// nothing even after a pause, the door's first refused write starts its
// stall for good.
void fillpty(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'f');
    for (int quiet = 0; quiet < 5;) {
        if (write(fd, block.data(), block.size()) > 0) {
            quiet = 0;
            continue;
        }
        usleep(20000);
        quiet++;
    }
    fcntl(fd, F_SETFL, flags);
}

TEST(OutputStall, ACallerWhoStopsReadingEndsTheCallAtTheStallLimitOrTheCallsEnd) {
    struct Limit {
        int64_t until;
        uint32_t stall;
        int drains;   // waits after which the caller takes a little
        bool term;    // SIGTERM in the first wait: the ending waits no more
        int want;     // fake seconds to the broken output
    };
    // The stall limit alone; the call's end first; the stall limit first;
    // a caller who takes a little now and then stalls only once he stops.
    const Limit limits[] = {{0, 100, 0, false, 100}, {WALL0 + 40, 100, 0, false, 40}, {WALL0 + 200, 30, 0, false, 30},
                            {0, 20, 5, false, 80}, {0, 100, 0, true, 0}};
    // A chroot without /proc: the terminal is opened again by its name.
    for (const char* what : {"socket", "pty", "pty without /proc", "pipe"}) {
        for (const Limit& l : limits) {
            SCOPED_TRACE(std::string(what) + ", until +" + std::to_string(l.until ? l.until - WALL0 : 0) +
                         ", stall " + std::to_string(l.stall) + ", drains " + std::to_string(l.drains) +
                         (l.term ? ", SIGTERM" : ""));
            const Peer p = makepeer(what);
            ASSERT_GE(p.child_fd, 0);
            const bool sock = std::string(what) == "socket";
            const int rc = inchild(
                [&] {
                    if (sock && !plat_use_socket(p.child_fd)) return 254;
                    if (std::string(what).starts_with("pty")) fillpty(p.child_fd);
                    if (std::string(what) == "pty without /proc")
                        sys.open = [](const char* path, int flags, mode_t mode) {
                            if (std::string_view(path).starts_with("/proc/")) {
                                errno = ENOENT;
                                return -1;
                            }
                            return sys_real.open(path, flags, mode);
                        };
                    drains = l.drains;
                    term_in_wait = l.term;
                    peer_fd = p.keep_fd;
                    return secondsuntilbroken(l.until, l.stall);
                },
                sock ? -1 : p.child_fd);
            EXPECT_EQ(rc, l.want) << "255: the output never counted as broken";
            close(p.child_fd);
            close(p.keep_fd);
        }
    }
}

// ---- Window size -------------------------------------------------------------

int winsizecalls = 0;

TEST(WindowSize, AskedOnceAndOnceMoreAfterEachSigwinch) {
    // Also when the host left SIGWINCH blocked.
    for (bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "blocked" : "as it comes");
        winsizecalls = 0;
        const int rc = inchild([blocked] {
            if (blocked) {
                sigset_t winch;
                sigemptyset(&winch);
                sigaddset(&winch, SIGWINCH);
                sigprocmask(SIG_BLOCK, &winch, nullptr);
            }
            sys.getwinsize = [](int, struct winsize* ws) {
                winsizecalls++;
                ws->ws_row = 30;
                return 0;
            };
            for (int i = 0; i < 100; i++)
                if (plat_term_rows() != 30) return 2;
            if (winsizecalls != 1) return 10 + (winsizecalls > 50 ? 50 : winsizecalls);
            raise(SIGWINCH);
            for (int i = 0; i < 100; i++) plat_term_rows();
            return winsizecalls == 2 ? 0 : 3;
        });
        EXPECT_EQ(rc, 0) << "10+n: n calls for 100 rows asked; 3: not once more after SIGWINCH";
    }
}

// ---- The key sleep ------------------------------------------------------------

using realtest::TICK_NS;
using realtest::wallns;

int timersets = 0;

TEST(KeySleep, KeysThatMoveTheDeadlineOnSetTheTimerOnce) {
    // Each sleep finds a key already on its way, as at a prompt where the
    // caller types; every key moves the deadline a second on.
    int loop[2];
    ASSERT_EQ(pipe(loop), 0);
    const int rc = inchild([&] {
        dup2(loop[0], 0);
        sys.timerfd_settime = [](int fd, int flags, const struct itimerspec* v, struct itimerspec* old) {
            timersets++;
            return sys_real.timerfd_settime(fd, flags, v, old);
        };
        const int64_t until = wallns() / 1'000'000'000 + 100;
        for (int i = 0; i < 5; i++) {
            if (write(loop[1], "k", 1) != 1) return 2;
            plat_key_sleep(until + i);
            if (plat_key_take() != 'k') return 3;
        }
        return timersets;
    });
    EXPECT_EQ(rc, 1) << "the timer calls for 5 keys (2: no pipe; 3: the key was lost)";
    close(loop[0]);
    close(loop[1]);
}

int sleepsignal = 0;
bool raised = false;

// The clock read between the sleep's last test and its ppoll, where a
// signal that is not held back would be lost to the sleep.
int raisingclock(clockid_t clock, struct timespec* ts) {
    if (!raised && clock == CLOCK_REALTIME) {
        raised = true;
        raise(sleepsignal);
    }
    return sys_real.clock_gettime(clock, ts);
}

int ppolls = 0;

int countedppoll(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask) {
    ppolls++;
    return sys_real.ppoll(fds, n, timeout, mask);
}

TEST(KeySleep, ASignalJustBeforePpollEndsTheSleepAtOnce) {
    // With the wake pipe, and held back where the system gives none.
    for (bool pipe_given : {true, false}) {
        for (int sig : {SIGHUP, SIGTERM, SIGQUIT, SIGINT}) {
            SCOPED_TRACE(std::to_string(sig) + (pipe_given ? "" : ", no pipe"));
            const int rc = inchild([sig, pipe_given] {
                if (!pipe_given)
                    sys.pipe2 = [](int*, int) {
                        errno = EMFILE;
                        return -1;
                    };
                // The break key's handler keeps the process alive.
                plat_set_break_handler([] { return 1; });
                plat_hungup();   // the signals are caught from the first use on
                sleepsignal = sig;
                sys.clock_gettime = raisingclock;
                sys.ppoll = countedppoll;
                int64_t before = wallns();
                plat_key_sleep(before / 1'000'000'000 + 3);
                if (!raised) return 2;
                if (!(sig == SIGINT ? plat_break_seen() : plat_hungup())) return 3;
                if (wallns() - before >= TICK_NS) return 1;
                if (sig != SIGINT) return 0;
                // What the signal left wakes no later sleep: one ppoll sleeps
                // it out.
                plat_break_clear();
                ppolls = 0;
                before = wallns();
                const int64_t until = before / 1'000'000'000 + 1;
                plat_key_sleep(until);
                if (wallns() < until * 1'000'000'000) return 4;
                return ppolls <= 2 ? 0 : 5;
            });
            EXPECT_EQ(rc, 0) << "1: slept on; 2: the clock was not read; 3: not taken as a hang-up or break; "
                                "4: the next sleep woke early; 5: it woke again and again";
        }
    }
}

// ---- The start ----------------------------------------------------------------

TEST(Start, AClosedStandardStreamGetsDevNullAndTheOthersStayAsTheyWere) {
    struct stat null_st{};
    ASSERT_EQ(stat("/dev/null", &null_st), 0);
    for (const std::vector<int>& closed : {std::vector<int>{0}, {1}, {2}, {0, 2}, {0, 1, 2}}) {
        std::string what;
        for (int fd : closed) what += std::to_string(fd) + " ";
        SCOPED_TRACE("closed: " + what);
        const int rc = inchild([&] {
            struct stat before[3]{};
            for (int fd = 0; fd < 3; fd++) fstat(fd, &before[fd]);
            const int free_fd = open("/dev/null", O_RDONLY);
            close(free_fd);
            for (int fd : closed) close(fd);
            plat_start();
            for (int fd = 0; fd < 3; fd++) {
                struct stat st{};
                if (fstat(fd, &st) != 0) return 10 + fd;
                bool was_closed = false;
                for (int c : closed) was_closed = was_closed || c == fd;
                const struct stat& want = was_closed ? null_st : before[fd];
                if (st.st_dev != want.st_dev || st.st_ino != want.st_ino || st.st_rdev != want.st_rdev) return 20 + fd;
            }
            // Nothing else was left open on the way.
            return open("/dev/null", O_RDONLY) == free_fd ? 0 : 30;
        });
        EXPECT_EQ(rc, 0) << "10+n: descriptor n still closed; 20+n: n is not what it should be; 30: a descriptor left over";
    }
}

TEST(Start, SignalsAHostLeftBlockedStillEndTheCall) {
    // Raised before the signals are set up (waiting in the mask) or after.
    for (bool waiting : {true, false}) {
        for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
            SCOPED_TRACE(std::to_string(sig) + (waiting ? ", waiting" : ""));
            const int rc = inchild([sig, waiting] {
                sigset_t held;
                sigemptyset(&held);
                for (int s : {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGWINCH}) sigaddset(&held, s);
                sigprocmask(SIG_BLOCK, &held, nullptr);
                if (waiting) raise(sig);
                plat_hungup();   // the signals are set up
                if (!waiting) raise(sig);
                return plat_hungup() ? 0 : 1;
            });
            EXPECT_EQ(rc, 0) << "1: the signal never came (-1: it killed the process)";
        }
    }
}

// ---- A key's path -----------------------------------------------------------

// The calls on the keys, the output and the signal mask, in order.
std::string calls;
uint64_t mono_ns = 1'000'000'000;

int frozenmono(clockid_t clock, struct timespec* ts) {
    if (clock != CLOCK_MONOTONIC) return sys_real.clock_gettime(clock, ts);
    ts->tv_sec = static_cast<time_t>(mono_ns / 1'000'000'000u);
    ts->tv_nsec = static_cast<long>(mono_ns % 1'000'000'000u);
    return 0;
}

void logcalls() {
    sys.clock_gettime = frozenmono;
    sys.poll = [](struct pollfd* fds, nfds_t n, int timeout_ms) {
        calls += "poll ";
        return sys_real.poll(fds, n, timeout_ms);
    };
    sys.ppoll = [](struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask) {
        calls += "ppoll ";
        return sys_real.ppoll(fds, n, timeout, mask);
    };
    sys.read = [](int fd, void* buf, size_t n) {
        if (fd == 0) calls += "read ";
        return sys_real.read(fd, buf, n);
    };
    sys.write = [](int fd, const void* buf, size_t n) {
        calls += "write ";
        return sys_real.write(fd, buf, n);
    };
    sys.sigprocmask = [](int how, const sigset_t* set, sigset_t* old) {
        calls += "mask ";
        return sys_real.sigprocmask(how, set, old);
    };
}

TEST(KeyPath, AKeyTheTickWaitWakesForIsTakenEvenJustAfterAnEmptyLook) {
    int loop[2];
    ASSERT_EQ(pipe(loop), 0);
    const int rc = inchild([&] {
        dup2(loop[0], 0);
        plat_hungup();
        sys.clock_gettime = frozenmono;
        if (plat_key_waiting()) return 2;
        if (write(loop[1], "k", 1) != 1) return 2;
        plat_idle_release(0, true);
        return plat_key_take() == 'k' ? 0 : 1;
    });
    EXPECT_EQ(rc, 0) << "1: the wait woke for the key and left it unread";
    for (int fd : loop) close(fd);
}

TEST(KeyPath, FromTheWakeToTheAnswerAReadAndAWriteAndNoLookBackUntilTheNextSleep) {
    int loop[2], out[2];
    ASSERT_EQ(pipe(loop), 0);
    ASSERT_EQ(pipe(out), 0);
    const int rc = inchild(
        [&] {
            dup2(loop[0], 0);
            plat_out_byte('>');   // the output and the signals set up first
            plat_hungup();
            logcalls();
            const int64_t until = wallns() / 1'000'000'000 + 100;
            if (write(loop[1], "1", 1) != 1) return 2;
            // A prompt: the sleep, the key, its echo, and the hang-up check
            // and key test that come before the next sleep.
            plat_key_sleep(until);
            if (plat_key_take() != '1') return 3;
            plat_out_byte('1');
            if (plat_hungup() || plat_key_waiting()) return 4;
            if (calls != "ppoll read write ") {
                std::printf("the calls: %s\n", calls.c_str());
                return 10;
            }
            // A key that came since is found by a key test a moment on.
            if (write(loop[1], "2", 1) != 1) return 2;
            usleep(20000);
            if (plat_key_waiting()) return 5;
            mono_ns += 50'000;
            if (!plat_key_waiting() || plat_key_take() != '2') return 6;
            // A look that finds nothing answers the test just after it.
            calls.clear();
            mono_ns += 50'000;
            if (plat_key_waiting() || plat_hungup()) return 4;
            return calls == "poll " ? 0 : 11;
        },
        out[1]);
    EXPECT_EQ(rc, 0) << "3: the key was lost; 4: a hang-up or a key made up; 5: the look just after was made again; "
                        "6: a key test a moment on did not find the key; 10: other calls on the path; "
                        "11: an empty look made again at once";
    for (int fd : {loop[0], loop[1], out[0], out[1]}) close(fd);
}

TEST(KeySleep, WithoutATimerTheWakeIsWithinATickOfTheDeadline) {
    const int rc = inchild([] {
        sys.timerfd_create = [](int, int) {
            errno = ENOSYS;
            return -1;
        };
        for (int i = 0; i < 5; i++) {
            // From the second half of a second, so that a limit that drops
            // the part already gone is half a second late.
            while (wallns() % 1'000'000'000 < 500'000'000) usleep(5000);
            const int64_t until = wallns() / 1'000'000'000 + 1;
            plat_key_sleep(until);
            const int64_t late = wallns() - until * 1'000'000'000;
            if (late < 0) return 1;
            if (late < TICK_NS) return 0;
        }
        return 2;
    });
    EXPECT_EQ(rc, 0) << "1: woke early; 2: a tick or more late every time";
}

}  // namespace
