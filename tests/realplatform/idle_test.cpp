// The idle sleep on the real terminal and clock services, in forked children
// whose standard input is a pipe: a key prompt's wait ends when a key
// arrives, a timed wait does not, and an ended input does not spin. Also
// the door output's block path against a caller who stops reading.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "kit/context/context.h"
#include "kit/output/output.h"
#include "platform/platform.h"
#include "tests/realplatform/children.h"

namespace {

constexpr int ATTEMPTS = 5;   // a loaded machine may miss a tick now and then

// Runs child in a fork with a pipe as its standard input; parent gets the
// pipe's write end (closed when it returns), the child's "ready" pipe and
// its pid. Returns the child's exit status, or -1 when it did not exit.
int withchild(const std::function<int(int ready)>& child,
              const std::function<void(int keys, int ready, pid_t pid)>& parent) {
    int keys[2], ready[2];
    if (pipe(keys) != 0 || pipe(ready) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        alarm(30);
        dup2(keys[0], 0);
        close(keys[0]);
        close(keys[1]);
        close(ready[0]);
        _exit(child(ready[1]));
    }
    close(keys[0]);
    close(ready[1]);
    parent(keys[1], ready[0], pid);
    close(keys[1]);
    close(ready[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

using realtest::untilasleep;

// Answers every "ready" byte of the child with one key, sent once the
// child sleeps.
void sendkeys(int keys, int ready, pid_t pid) {
    char c;
    while (read(ready, &c, 1) == 1) {
        untilasleep(pid);
        if (write(keys, "k", 1) != 1) return;
    }
}

// Starts each attempt just after a tick boundary, says ready, and passes
// when wait returns inside the same tick with a key waiting.
int wakesinsidethetick(int ready, void (*wait)()) {
    for (int i = 0; i < ATTEMPTS; i++) {
        plat_idle_release(0, false);
        const uint32_t start = plat_ticks();
        if (write(ready, "r", 1) != 1) return 2;
        wait();
        const bool key = plat_key_waiting();
        const bool sametick = plat_ticks() == start;
        if (!key) return 3;
        plat_key_take();
        if (sametick) return 0;
    }
    return 1;
}

TEST(IdleRelease, AKeyArrivingEndsAKeyWait) {
    int rc = withchild([](int ready) { return wakesinsidethetick(ready, [] { plat_idle_release(0, true); }); },
                       sendkeys);
    EXPECT_EQ(rc, 0) << "1: slept to the tick boundary; 3: returned without the key";
}

TEST(IdleRelease, AKeyPromptsIdleWaitEndsWhenAKeyArrives) {
    int rc = withchild([](int ready) { return wakesinsidethetick(ready, [] { idlewait(0); }); }, sendkeys);
    EXPECT_EQ(rc, 0) << "1: slept to the tick boundary; 3: returned without the key";
}

TEST(IdleRelease, TimedWaitsSleepThroughAWaitingKey) {
    int rc = withchild(
        [](int) {
            plat_idle_release(0, false);
            if (!plat_key_waiting()) return 2;
            uint32_t start = plat_ticks();
            plat_idle_release(0, false);
            if (plat_ticks() == start) return 3;
            // 100 ms is two ticks, key or no key.
            start = plat_ticks();
            idlewait(100);
            if (plat_ticks() - start < 2) return 4;
            start = plat_ticks();
            idlewait(1);
            if (plat_ticks() == start) return 5;
            return plat_key_waiting() ? 0 : 6;
        },
        [](int keys, int, pid_t) { (void)!write(keys, "k", 1); });
    EXPECT_EQ(rc, 0) << "3: plain release; 4: idlewait(100); 5: idlewait(1) ended early";
}

TEST(IdleRelease, AnEndedInputDoesNotTurnTheWaitIntoASpin) {
    int rc = withchild(
        [](int ready) {
            char c = 'r';
            if (write(ready, &c, 1) != 1) return 2;
            // Wait for the parent to close its end.
            while (!plat_hungup()) plat_idle_release(0, false);
            for (int i = 0; i < 3; i++) {
                const uint32_t start = plat_ticks();
                plat_idle_release(0, true);
                if (plat_ticks() == start) return 1;
            }
            return 0;
        },
        [](int keys, int ready, pid_t) {
            char c;
            (void)!read(ready, &c, 1);
            close(keys);
        });
    EXPECT_EQ(rc, 0) << "1: returned before the tick boundary with no key";
}

volatile std::sig_atomic_t broke = 0;
int onbreakkey() {
    broke = 1;
    return 1;
}

TEST(IdleRelease, TheBreakKeyEndsAKeyWait) {
    int rc = withchild(
        [](int ready) {
            plat_set_break_handler(onbreakkey);
            for (int i = 0; i < ATTEMPTS; i++) {
                plat_idle_release(0, false);
                plat_break_clear();
                const uint32_t start = plat_ticks();
                if (write(ready, "r", 1) != 1) return 2;
                plat_idle_release(0, true);
                const bool sametick = plat_ticks() == start;
                if (!plat_break_seen() || !broke) return 3;
                if (sametick) return 0;
            }
            return 1;
        },
        [](int, int ready, pid_t pid) {
            char c;
            while (read(ready, &c, 1) == 1) {
                untilasleep(pid);
                kill(pid, SIGINT);
            }
        });
    EXPECT_EQ(rc, 0) << "1: slept to the tick boundary; 3: the break was not seen";
}

// ---- A key prompt's long sleep -------------------------------------------------

// Sleeps towards a deadline far off; 0 when something else woke it first
// and that something is what the check sees.
int sleepsuntilwoken(int ready, bool (*woken)()) {
    const int64_t until = plat_time() + 20;
    if (write(ready, "r", 1) != 1) return 2;
    plat_key_sleep(until);
    if (plat_time() >= until) return 1;
    return woken() ? 0 : 3;
}

TEST(KeySleep, EndsForAKeyTheBreakKeyAHangUpOrAnEndedInput) {
    struct Case {
        const char* what;
        bool (*woken)();
        void (*act)(int keys, pid_t pid);
    };
    const Case cases[] = {
        {"a key", [] { return plat_key_waiting(); }, [](int keys, pid_t) { (void)!write(keys, "k", 1); }},
        {"the break key", [] { return plat_break_seen() && broke != 0; }, [](int, pid_t pid) { kill(pid, SIGINT); }},
        {"a hang-up", [] { return plat_hungup(); }, [](int, pid_t pid) { kill(pid, SIGHUP); }},
        {"an ended input", [] { return plat_hungup(); }, [](int keys, pid_t) { close(keys); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto act = c.act;
        const int rc = withchild(
            [&c](int ready) {
                plat_set_break_handler(onbreakkey);
                return sleepsuntilwoken(ready, c.woken);
            },
            [act](int keys, int ready, pid_t pid) {
                char r;
                if (read(ready, &r, 1) != 1) return;
                untilasleep(pid);
                act(keys, pid);
            });
        EXPECT_EQ(rc, 0) << "1: slept to the deadline; 3: woke for nothing";
    }
}

using realtest::TICK_NS;
using realtest::wallns;

TEST(KeySleep, WakesAtTheDeadlineWithinOneTick) {
    const int rc = withchild(
        [](int) {
            // A loaded machine may be late once; never early, and on time
            // at least once in a few tries.
            for (int i = 0; i < ATTEMPTS; i++) {
                const int64_t until = wallns() / 1'000'000'000 + 1;
                plat_key_sleep(until);
                const int64_t late = wallns() - until * 1'000'000'000;
                if (late < 0) return 1;
                if (late < TICK_NS) {
                    // A deadline that has come returns at once.
                    const int64_t before = wallns();
                    plat_key_sleep(until);
                    plat_key_sleep(until - 100);
                    return wallns() - before < TICK_NS ? 0 : 3;
                }
            }
            return 2;
        },
        [](int, int ready, pid_t) {
            // The key input stays open until the child is done.
            char c;
            while (read(ready, &c, 1) == 1) {
            }
        });
    EXPECT_EQ(rc, 0) << "1: woke before the deadline; 2: a tick or more late every time; 3: slept past it";
}

// A deadline in the next second or the one after, at least 100 ms away.
int64_t nextdeadline() {
    const int64_t now = wallns();
    int64_t until = now / 1'000'000'000 + 1;
    if (until * 1'000'000'000 - now < 100'000'000) until++;
    return until;
}

TEST(KeySleep, ASleepCutShortByAKeyLeavesNoTimerWrongForTheNext) {
    // The wall-clock timer stays armed across sleeps towards one deadline,
    // and one armed for an earlier deadline never ends a later sleep.
    const int rc = withchild(
        [](int ready) {
            for (int i = 0; i < ATTEMPTS; i++) {
                // The sleep a key cuts short, then the next one: the same
                // deadline, a later one, an earlier one.
                const int steps[3][2] = {{0, 0}, {0, 1}, {1, 0}};
                bool ontime = true;
                for (const auto& step : steps) {
                    const int64_t until = nextdeadline();
                    if (write(ready, "r", 1) != 1) return 2;
                    plat_key_sleep(until + step[0]);
                    if (!plat_key_waiting() || wallns() >= until * 1'000'000'000) return 3;
                    plat_key_take();
                    const int64_t next = until + step[1];
                    plat_key_sleep(next);
                    const int64_t late = wallns() - next * 1'000'000'000;
                    if (late < 0) return 1;
                    ontime = ontime && late < TICK_NS;
                }
                if (ontime) return 0;
            }
            return 4;
        },
        [](int keys, int ready, pid_t pid) {
            char c;
            while (read(ready, &c, 1) == 1) {
                untilasleep(pid);
                if (write(keys, "k", 1) != 1) return;
            }
        });
    EXPECT_EQ(rc, 0) << "1: woke early; 3: the key did not end the first sleep; 4: a tick or more late every time";
}

TEST(KeySleep, AKeyAlreadyTakenInByTheHangUpCheckEndsTheSleepAtOnce) {
    const int rc = withchild(
        [](int ready) {
            if (write(ready, "r", 1) != 1) return 2;
            // The key is in the pipe; the hang-up check reads it into the
            // door's buffer, where no poll of the input can see it.
            for (int i = 0; i < 1000 && !plat_key_waiting(); i++) usleep(1000);
            if (plat_hungup()) return 3;
            const int64_t before = wallns();
            plat_key_sleep(before / 1'000'000'000 + 4);
            if (wallns() - before >= TICK_NS) return 1;
            return plat_key_take() == 'k' ? 0 : 4;
        },
        [](int keys, int ready, pid_t) {
            char c;
            if (read(ready, &c, 1) != 1) return;
            (void)!write(keys, "k", 1);
            while (read(ready, &c, 1) == 1) {
            }
        });
    EXPECT_EQ(rc, 0) << "1: slept with the key waiting; 3: took the pipe for ended; 4: lost the key";
}

// ---- Door output -------------------------------------------------------------

// A long run of plain bytes goes out a queue at a time: a break key pressed
// while a write is blocked on a caller who stopped reading stops the
// string at the next piece, not at the end of the run.
TEST(OutputRuns, ABreakDuringABlockedWriteStopsTheRunAtTheNextPiece) {
    constexpr size_t RUN = 1 << 20;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(30);
        close(out[0]);
        dup2(out[1], 2);
        close(out[1]);
        plat_set_break_handler(onbreak);
        std::string text(RUN, 'x');
        sendstr(text.c_str());
        plat_out_flush();
        _exit(ctx.abort_flag == 1 ? 0 : 1);
    }
    close(out[1]);
    untilasleep(pid);   // blocked once the pipe is full
    kill(pid, SIGINT);
    size_t got = 0;
    char buf[65536];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got += static_cast<size_t>(n);
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the break was not seen";
    EXPECT_GT(got, 0u);
    EXPECT_LT(got, RUN / 2) << "the run went on after the break";
}

}  // namespace
