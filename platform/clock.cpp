// The 55 ms tick, the idle sleep and the wall clock.
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/platform.h"

namespace {

constexpr uint64_t TICK_NS = 55'000'000;

uint64_t monotonic_ns() {
    struct timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

uint32_t plat_ticks() { return static_cast<uint32_t>(monotonic_ns() / TICK_NS); }

void plat_idle_release(uint16_t) {
    // Every idle mode sleeps: on this system the kernel's scheduler does what
    // the multitasker calls did.
    plat_out_flush();
    const uint64_t next = (monotonic_ns() / TICK_NS + 1) * TICK_NS;
    struct timespec until{};
    until.tv_sec = static_cast<time_t>(next / 1'000'000'000u);
    until.tv_nsec = static_cast<long>(next % 1'000'000'000u);
    for (;;) {
        int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
        if (rc != EINTR) return;
        if (plat_break_seen()) return;  // the break key ends a wait at once
    }
}

int32_t plat_time() { return static_cast<int32_t>(time(nullptr)); }
