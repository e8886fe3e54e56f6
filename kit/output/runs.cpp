// Strings: sendstr and its formatted and raw forms. Runs of plain bytes go
// to the queue and the line capture as one block, as byte by byte they
// would.
#include <array>
#include <bit>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kit/output/output.h"
#include "kit/output/output_internal.h"
#include "platform/platform.h"

namespace {

// Bytes that emitchar only queues and captures: all but the line feed, form
// feed and backspace, the Ctrl-A prefix and the end of a string.
constexpr std::array<uint8_t, 256> PLAIN = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; c++) t[static_cast<size_t>(c)] = c != 0 && c != 0x01 && c != '\n' && c != '\b' && c != 0x0C;
    return t;
}();

// The end of the run of plain bytes from p, stop at the latest. Sixteen
// bytes at a time while none of them is below CR, as every stop byte is;
// the lowest flag of the test marks the first such byte exactly (a borrow
// only runs upwards), and it may be a tab or a bell, which are plain.
const uint8_t* plainrun(const uint8_t* p, const uint8_t* stop) {
    constexpr uint64_t ONES = 0x0101010101010101u;
    constexpr uint64_t HIGHS = 0x8080808080808080u;
    constexpr uint64_t CRS = ONES * '\r';
    if constexpr (std::endian::native == std::endian::little) {
        while (stop - p >= 16) {
            uint64_t a, b;
            std::memcpy(&a, p, sizeof a);
            std::memcpy(&b, p + 8, sizeof b);
            const uint64_t ma = (a - CRS) & ~a & HIGHS;
            const uint64_t mb = (b - CRS) & ~b & HIGHS;
            if ((ma | mb) == 0) {
                p += 16;
                continue;
            }
            p += ma != 0 ? std::countr_zero(ma) / 8 : 8 + std::countr_zero(mb) / 8;
            if (!PLAIN[*p]) return p;
            ++p;
        }
    }
    while (p < stop && PLAIN[*p]) ++p;
    return p;
}

// A run of plain bytes as emitchar would send them one by one: to the queue
// and the line capture at once. Returns how many went (the queue may take
// fewer than n).
size_t emitplain(const uint8_t* p, size_t n) {
    // Nothing in a plain run moves the line count, so a pause due now would
    // come after its first byte.
    if (pausedue()) {
        emitchar(*p);
        return 1;
    }
    const size_t took = plat_out_bytes(p, n);
    if (ctx.line_capture_len == 0) ctx.line_start_attr = ctx.current_attr;
    for (size_t done = 0; done < took;) {
        if (ctx.line_capture_len >= LINE_CAPTURE_SIZE) ctx.line_capture_len = 0;
        const auto len = static_cast<size_t>(ctx.line_capture_len);
        const size_t room = static_cast<size_t>(LINE_CAPTURE_SIZE) - len;
        const size_t k = took - done < room ? took - done : room;
        std::memcpy(ctx.line_capture + len, p + done, k);
        ctx.line_capture_len = static_cast<int16_t>(len + k);
        done += k;
    }
    return took;
}

// Formats into a SENDF_BUFFER_SIZE buffer, cutting longer texts; returns the
// number of characters kept.
__attribute__((format(printf, 2, 0))) int formatinto(char* buf, const char* fmt, va_list ap) {
    int n = std::vsnprintf(buf, SENDF_BUFFER_SIZE, fmt, ap);
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    return n < SENDF_BUFFER_SIZE ? n : SENDF_BUFFER_SIZE - 1;
}

}  // namespace

bool sendpiece(const char* s, size_t n, size_t* taken) {
    const auto* const start = reinterpret_cast<const uint8_t*>(s);
    const uint8_t* const stop = start + n;
    const uint8_t* p = start;
    // Counted before each step: a guard that ends the call inside it (at a
    // pause) finds the bytes it has taken, its own included.
    auto took = [&](const uint8_t* upto) { *taken = static_cast<size_t>(upto - start); };
    took(p);
    while (p < stop) {
        if (*p == 0 || ctx.abort_flag) return true;
        if (*p == 0x01) {
            // The code byte comes with the next piece.
            if (p + 1 == stop) return false;
            const uint8_t code = p[1];
            if (code == 0) return true;
            took(p + 2);
            ctrlcode(code);
            if (code == 'Z') return true;
            p += 2;
            continue;
        }
        if (PLAIN[*p]) {
            const uint8_t* end = plainrun(p + 1, stop);
            while (p < end) {
                if (ctx.abort_flag) return true;
                took(p + 1);
                p += emitplain(p, static_cast<size_t>(end - p));
                took(p);
            }
            continue;
        }
        took(p + 1);
        emitchar(*p++);
    }
    return false;
}

void sendstr(const char* s) {
    size_t taken;
    sendpiece(s, std::strlen(s), &taken);
}

int sendf(const char* fmt, ...) {
    char buf[SENDF_BUFFER_SIZE];
    va_list ap;
    va_start(ap, fmt);
    int n = formatinto(buf, fmt, ap);
    va_end(ap);
    sendstr(buf);
    return n;
}

void rawstr(const char* s) {
    for (const auto* p = reinterpret_cast<const uint8_t*>(s); *p; ++p) emitchar(*p);
}

int rawsendf(const char* fmt, ...) {
    char buf[SENDF_BUFFER_SIZE];
    va_list ap;
    va_start(ap, fmt);
    int n = formatinto(buf, fmt, ap);
    va_end(ap);
    rawstr(buf);
    return n;
}
