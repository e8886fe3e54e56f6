// The 55 ms tick, the idle sleep and the wall clock.
#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/platform.h"
#include "platform/terminal_internal.h"

namespace {

constexpr uint64_t TICK_NS = 55'000'000;

uint64_t monotonic_ns() {
    struct timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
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
        const int r = ppoll(&pfd, 1, &left, nullptr);
        if (r == 0) return false;
        if (r < 0) {
            if (errno != EINTR) return true;
            if (plat_break_seen()) return false;
            continue;
        }
        // Readable but no key (the input ended): sleeping the rest of the
        // tick keeps an ended input from turning the wait into a spin.
        return !plat_key_waiting();
    }
}

}  // namespace

uint32_t plat_ticks() { return static_cast<uint32_t>(monotonic_ns() / TICK_NS); }

void plat_idle_release(uint16_t, bool wake_on_key) {
    // Every idle mode sleeps: on this system the kernel's scheduler does what
    // the multitasker calls did.
    plat_out_flush();
    const uint64_t next = (monotonic_ns() / TICK_NS + 1) * TICK_NS;
    if (wake_on_key && !waitforkey(next)) return;
    const struct timespec until = tospec(next);
    for (;;) {
        int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
        if (rc != EINTR) return;
        if (plat_break_seen()) return;  // the break key ends a wait at once
    }
}

int32_t plat_time() { return static_cast<int32_t>(time(nullptr)); }
