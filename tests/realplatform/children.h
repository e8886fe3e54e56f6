// Shared by the real-platform tests that run the door's code in a child
// process and talk to it through pipes.
#pragma once

#include <sched.h>
#include <time.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace realtest {

// Waits (boundedly) until the child is blocked in a system call, so that
// what the parent sends next arrives during the child's wait.
inline void untilasleep(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    for (int i = 0; i < 1000000; i++) {
        char stat[512] = "";
        FILE* f = std::fopen(path, "r");
        if (!f) return;
        size_t n = std::fread(stat, 1, sizeof stat - 1, f);
        std::fclose(f);
        stat[n] = '\0';
        const char* end = std::strrchr(stat, ')');
        if (end && end[1] == ' ' && end[2] == 'S') return;
        sched_yield();
    }
}

// Real-clock nanoseconds, and the key sleep's tick.
inline int64_t wallns() {
    struct timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

constexpr int64_t TICK_NS = 55'000'000;

}  // namespace realtest
