// The line editor over any key script, mode and field width, with a
// caller's buffer of the documented size whose following bytes must stay
// untouched; and the code filter over any text.
//
// Input: mode (16 bits), max (16 bits, signed), terminal flags, screen
// rows, a word-wrap carry and an initial text (each a length byte and
// bytes), then the key script to the end (see fuzz::keys).
#include <cstring>
#include <vector>

#include "kit/input/input.h"
#include "kit/output/output.h"
#include "tests/fuzz/fuzz_support.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define FUZZ_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define FUZZ_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#endif
#endif
#ifndef FUZZ_POISON
#define FUZZ_POISON(p, n) ((void)(p), (void)(n))
#define FUZZ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr size_t GUARD = 64;
constexpr char GUARD_BYTE = '\x5A';

// The filter keeps whole codes only, so a second pass changes nothing and
// counts exactly the codes that stayed.
void checkstripcodes(const std::string& text) {
    std::string once = text;
    const size_t before = std::strlen(once.c_str());
    stripcodes(once.data());
    const size_t after = std::strlen(once.c_str());
    FUZZ_CHECK(after <= before);
    std::string twice(once.c_str(), after);
    size_t codes = 0;
    for (char c : twice) codes += c == '\x01';
    FUZZ_CHECK(stripcodes(twice.data()) == static_cast<uint8_t>(codes));
    FUZZ_CHECK(std::strcmp(twice.c_str(), once.c_str()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    fuzz::fresh();
    const auto mode = static_cast<InputMode>(in.u16());
    const auto max = static_cast<int16_t>(in.u16());
    ctx.term_flags = static_cast<uint8_t>(in.u8() & (TERM_ANSI | TERM_COLOR));
    ctx.screen_rows = static_cast<int8_t>(in.u8());
    const std::string carry = in.blob8();
    const std::string initial = in.blob8();
    const std::string script = in.rest();

    std::snprintf(ctx.wrap_carry, sizeof ctx.wrap_carry, "%s", carry.c_str());
    fuzz::keys(script);

    // The smallest buffer a caller may give: max + 1 of the width the
    // editor uses, or 256 with codes.
    const int field = max < 1 ? 1 : (max > 80 ? 80 : max);
    const size_t cap = (mode & IN_CODES) ? 256 : static_cast<size_t>(field) + 1;
    std::vector<char> buffer(cap + GUARD, GUARD_BYTE);
    const size_t n = initial.size() < cap - 1 ? initial.size() : cap - 1;
    std::memcpy(buffer.data(), initial.data(), n);
    buffer[n] = '\0';
    FUZZ_POISON(buffer.data() + cap, GUARD);

    int16_t result = -1;
    const int status = support::exitstatus([&] { result = editline(buffer.data(), max, mode); });

    FUZZ_UNPOISON(buffer.data() + cap, GUARD);
    for (size_t i = cap; i < buffer.size(); i++) FUZZ_CHECK(buffer[i] == GUARD_BYTE);
    FUZZ_CHECK(fuzz::terminated(buffer.data(), cap));
    FUZZ_CHECK(fuzz::terminated(ctx.wrap_carry, sizeof ctx.wrap_carry));
    if (status < 0) {
        FUZZ_CHECK(result >= 0 && static_cast<size_t>(result) < cap);
    } else {
        FUZZ_CHECK(status == 0);
    }
    fuzz::finish();

    checkstripcodes(initial + script);
    return 0;
}
