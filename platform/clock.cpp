// The 55 ms tick, the idle sleep and the wall clock.
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>

#include "platform/platform.h"
#include "platform/syscalls_internal.h"
#include "platform/terminal_internal.h"

namespace {

constexpr uint64_t TICK_NS = 55'000'000;

uint64_t monotonic_ns() {
    struct timespec ts{};
    sys.clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

struct timespec tospec(uint64_t ns) {
    struct timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000u);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000u);
    return ts;
}

// Watches the keyboard until the deadline. False when the wait is over (a
// key waits, the break key, the deadline); true when the rest should still
// be slept, because the input cannot be watched or woke without a key.
bool waitforkey(uint64_t deadline) {
    if (plat_key_waiting()) return false;
    const int fd = term_key_fd();
    if (fd < 0) return true;
    for (;;) {
        const uint64_t now = monotonic_ns();
        if (now >= deadline) return false;
        const struct timespec left = tospec(deadline - now);
        struct pollfd pfd{fd, POLLIN, 0};
        const int r = sys.ppoll(&pfd, 1, &left, nullptr);
        if (r == 0) return false;
        if (r < 0) {
            if (errno != EINTR) return true;
            if (plat_break_seen()) return false;
            continue;
        }
        // Taken in here, not left to a key test that may answer from the
        // look just before. Readable but no key (the input ended): sleeping
        // the rest of the tick keeps an ended input from turning the wait
        // into a spin.
        term_keys_ready(pfd.revents);
        return !plat_key_waiting();
    }
}

// A timer on the wall clock for the long sleep, made once; -1 when the
// system gives none (the sleep then counts the seconds itself).
// timer_armed is the second it is set for, TIMER_IDLE when it is not set.
constexpr int64_t TIMER_IDLE = INT64_MIN;
int64_t timer_armed = TIMER_IDLE;

int walltimer() {
    static int fd = -2;
    if (fd == -2) fd = sys.timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    return fd;
}

}  // namespace

void plat_key_sleep(int64_t until) {
    plat_out_flush();
    // The break key, the hang-up and the signals that end the call must end
    // a sleep even when one comes between the tests below and ppoll: each
    // leaves a byte on the wake descriptor, which ppoll watches. Without
    // one they are held back from the tests until ppoll sleeps.
    const int wakefd = term_wake_fd();
    sigset_t old;
    const sigset_t* during = nullptr;
    if (wakefd < 0) {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGHUP);
        term_add_end_signals(&held);
        sys.sigprocmask(SIG_BLOCK, &held, &old);
        during = &old;
    }
    const int timer = walltimer();
    for (;;) {
        // A key on its way needs no test here: ppoll finds it at once.
        if (plat_break_seen() || term_wait_over()) break;
        struct timespec now{};
        sys.clock_gettime(CLOCK_REALTIME, &now);
        int64_t left = until - static_cast<int64_t>(now.tv_sec);
        if (left <= 0) break;
        // Far deadlines are slept towards in steps; the caller looks again.
        if (left > INT32_MAX) left = INT32_MAX;
        struct pollfd pfd[3];
        nfds_t n = 0;
        const int keys = term_key_fd();
        const nfds_t key_at = n;
        if (keys >= 0) pfd[n++] = pollfd{keys, POLLIN, 0};
        const nfds_t wake_at = n;
        if (wakefd >= 0) pfd[n++] = pollfd{wakefd, POLLIN, 0};
        struct timespec rest = tospec(static_cast<uint64_t>(left) * 1'000'000'000u - static_cast<uint64_t>(now.tv_nsec));
        const struct timespec* limit = &rest;
        const nfds_t timer_at = n;
        if (timer >= 0) {
            // Set on the wall clock itself, and cancelled when the clock is
            // set, so a clock moved forward ends the sleep too. A prompt's
            // deadline moves on with every key, so a timer still armed for
            // this deadline or an earlier one is left as it is; one that
            // fires early is set again below, once, not at every key.
            const int64_t at_sec = static_cast<int64_t>(now.tv_sec) + left;
            if (timer_armed == TIMER_IDLE || timer_armed > at_sec) {
                struct itimerspec at{};
                at.it_value.tv_sec = static_cast<time_t>(at_sec);
                const bool set = sys.timerfd_settime(timer, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &at, nullptr) == 0;
                timer_armed = set ? at_sec : TIMER_IDLE;
            }
            if (timer_armed != TIMER_IDLE) {
                pfd[n++] = pollfd{timer, POLLIN, 0};
                limit = nullptr;
            }
        }
        const int r = sys.ppoll(pfd, n, limit, during);
        if (r < 0 && errno == EINTR) continue;
        if (r > 0 && wakefd >= 0 && pfd[wake_at].revents) {
            // The tests above find what the signal left.
            term_wake_taken();
            continue;
        }
        const bool key = r > 0 && keys >= 0 && pfd[key_at].revents;
        if (key) term_keys_ready(pfd[key_at].revents);
        if (r > 0 && timer_at < n && pfd[timer_at].revents) {
            // Expired (the next round arms it again, or finds the deadline
            // come) or cancelled by a clock that was set (the caller looks).
            uint64_t expiries;
            const bool expired = sys.read(timer, &expiries, sizeof expiries) == sizeof expiries;
            timer_armed = TIMER_IDLE;
            if (expired && !key) continue;
        }
        // A deadline, a key, an ended input or a clock that was set: the
        // caller looks again (an input readable without a key only costs
        // the tick that follows, never a spin).
        break;
    }
    if (during) sys.sigprocmask(SIG_SETMASK, &old, nullptr);
}

uint32_t plat_ticks() { return static_cast<uint32_t>(monotonic_ns() / TICK_NS); }

void plat_idle_release(uint16_t, bool wake_on_key) {
    // Every idle mode sleeps: on this system the kernel's scheduler does what
    // the multitasker calls did.
    plat_out_flush();
    const uint64_t next = (monotonic_ns() / TICK_NS + 1) * TICK_NS;
    if (wake_on_key && !waitforkey(next)) return;
    const struct timespec until = tospec(next);
    for (;;) {
        int rc = sys.clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
        if (rc != EINTR) return;
        if (plat_break_seen()) return;  // the break key ends a wait at once
    }
}

int64_t plat_time() { return static_cast<int64_t>(time(nullptr)); }
