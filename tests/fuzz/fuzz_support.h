// Shared pieces of the fuzz targets: reading the fuzzer's bytes as fields,
// a live call on the fake platform that ends once the scripted keys run
// out, and the checks every input must pass.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "kit/context/context.h"
#include "platform/platform.h"
#include "tests/fake/fake_platform.h"
#include "tests/support/exitstatus.h"
#include "tests/support/freshcall.h"

namespace fuzz {

// The fuzzer's bytes read front to back; past the end every field is 0 or
// empty, so any input is a whole case.
struct Input {
    const uint8_t* p;
    size_t n;

    uint8_t u8() {
        if (n == 0) return 0;
        n--;
        return *p++;
    }
    uint16_t u16() {
        const uint8_t lo = u8();
        return static_cast<uint16_t>(lo | (u8() << 8));
    }
    std::string take(size_t len) {
        if (len > n) len = n;
        std::string s(reinterpret_cast<const char*>(p), len);
        p += len;
        n -= len;
        return s;
    }
    // A length byte (or word), then that many bytes.
    std::string blob8() { return take(u8()); }
    std::string blob16() { return take(u16()); }
    std::string rest() { return take(n); }
};

[[noreturn]] inline void fault(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::fuzz::fault(#cond, __FILE__, __LINE__))

// The run's throwaway directory, current directory from the first input on.
inline const fake::TempDir& dir() {
    static const fake::TempDir d;
    return d;
}

// The lowest free descriptor: the same before and after every input, or a
// file was left open.
inline int freefd() {
    const int fd = ::open("/dev/null", O_RDONLY);
    if (fd >= 0) ::close(fd);
    return fd;
}

// A fresh call for one input: fake platform and context reset, plenty of
// time, and a hang-up once the scripted keys are used up, so every wait
// for a key ends.
inline void fresh() {
    dir();
    if (ctx.node_file >= 0) plat_close(ctx.node_file);
    support::startcall({TERM_ANSI | TERM_COLOR, 24, 0, 65535});
    ctx.term_flags = 0;   // each target picks its terminal
    fake::st.hungup = true;
    ctx.inactivity_warning = 65535;
    ctx.inactivity_timeout = 65535;
}

// Ends an input: nothing may stay open or allocated.
inline void finish() {
    if (ctx.node_file >= 0) plat_close(ctx.node_file);
    ctx.node_file = -1;
    support::freshcall();
    static const int base = freefd();
    FUZZ_CHECK(freefd() == base);
}

// Queues a key script: every byte a typed key, except that 0 takes the
// next byte as the scan code of an extended key.
inline void keys(std::string_view script) {
    for (size_t i = 0; i < script.size(); i++) {
        const auto ch = static_cast<uint8_t>(script[i]);
        if (ch == 0 && i + 1 < script.size())
            fake::key(0, static_cast<uint8_t>(script[++i]));
        else
            fake::key(ch, 0);
    }
}

// True when s holds a terminating zero within its n bytes.
inline bool terminated(const char* s, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (s[i] == '\0') return true;
    return false;
}

// A name with at least one byte that shows (none of 0x00-0x20, 0x7F, 0xFF).
inline bool shows(const char* s) {
    for (const auto* p = reinterpret_cast<const uint8_t*>(s); *p; ++p)
        if (*p > 0x20 && *p != 0x7F && *p != 0xFF) return true;
    return false;
}

}  // namespace fuzz
