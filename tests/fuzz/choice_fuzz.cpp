// Any key stream into the choice and number prompts, with any key set,
// maximum and terminal, and the break key perhaps pressed before.
//
// Input: a flags byte (1 readnumber instead of readchoice, 2 abort_flag
// set before, 4 ANSI), max (16 bits, signed), the key set (length byte and
// bytes), then the key script to the end (see fuzz::keys).
#include <cstring>
#include <vector>

#include "kit/input/input.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    fuzz::fresh();
    const uint8_t flags = in.u8();
    const auto max = static_cast<int16_t>(in.u16());
    std::string set = in.blob8();
    set = set.substr(0, set.find('\0'));
    const std::string script = in.rest();
    ctx.term_flags = (flags & 4) ? (TERM_ANSI | TERM_COLOR) : 0;
    fuzz::keys(script);

    // The key set exactly as large as the caller's, so a write past it shows.
    std::vector<char> keys(set.begin(), set.end());
    keys.push_back('\0');
    if (flags & 1) {
        int16_t result = -2;
        const int status = support::exitstatus([&] { result = readnumber(max); });
        if (status == -1) {
            FUZZ_CHECK(result >= -1);
            if (max >= 0) FUZZ_CHECK(result <= max);
        } else {
            FUZZ_CHECK(status == 0);
        }
    } else {
        if (flags & 2) ctx.abort_flag = 1;
        uint16_t result = 0xFFFF;
        const int status = support::exitstatus([&] { result = readchoice(keys.data(), max); });
        for (size_t i = 0; i < set.size(); i++) {
            const char c = set[i];
            FUZZ_CHECK(keys[i] == ((c >= 'a' && c <= 'z') ? c - 32 : c));
        }
        if (flags & 2) {
            // Nothing read and nothing written.
            FUZZ_CHECK(status == -1 && result == 0);
            FUZZ_CHECK(fake::st.out.empty());
        } else if (status == -1) {
            if (result & CHOICE_NUMBER) {
                const int n = result & ~CHOICE_NUMBER;
                FUZZ_CHECK(max > 0 && n >= 1 && n <= max);
            } else if (result != 0) {
                FUZZ_CHECK(result < 0x100 && std::strchr(keys.data(), static_cast<char>(result)) != nullptr);
                FUZZ_CHECK(max == 0 || result < 0x80);
            }
        } else {
            FUZZ_CHECK(status == 0);
        }
    }
    ctx.abort_flag = 0;
    fuzz::finish();
    return 0;
}
