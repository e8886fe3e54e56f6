// KVNOTES.USR over any content, caller number, name and restriction
// letters: the mark read at the start, then the one written at the end and
// read back.
//
// Input: a flags byte (1 no mark file, 0x80 caller numbers past 1023),
// the caller number (16 bits), the caller's name and the restriction
// letters (each a length byte and bytes), then the file to the end.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "door/door.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr const char* MARKS = "KVNOTES.USR";
constexpr int32_t NOW = 1712345678;

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool samename(const std::string& stored, const char* caller) {
    const std::string a = stored.substr(0, std::min(stored.find('\0'), size_t{MARK_NAME_SIZE}));
    const std::string b(caller, strnlen(caller, MARK_NAME_SIZE));
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// The stored second, unsigned as the door reads it.
int64_t timeat(const std::string& file, size_t off) {
    uint32_t t = 0;
    for (int i = 0; i < 4; i++) t |= uint32_t{static_cast<uint8_t>(file[off + 25 + i])} << (8 * i);
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    fuzz::fresh();
    const fake::TempDir& d = fuzz::dir();
    const uint8_t flags = in.u8();
    // Numbers past 1023 make the extension long; they come with flag 0x80.
    ctx.caller_number = in.u16();
    if (!(flags & 0x80)) ctx.caller_number %= 1024;
    const std::string name = in.blob8();
    const std::string letters = in.blob8();
    const bool present = !(flags & 1);
    const std::string before = present ? in.rest() : std::string();
    std::snprintf(ctx.caller_name, sizeof ctx.caller_name, "%.*s", static_cast<int>(name.size()), name.data());
    std::snprintf(ctx.restriction_flags, sizeof ctx.restriction_flags, "%.*s", static_cast<int>(letters.size()),
                  letters.data());
    std::error_code ec;
    std::filesystem::remove(d.path + MARKS, ec);
    if (present) d.write(MARKS, before);
    fake::set_time(NOW);

    const size_t off = size_t{ctx.caller_number} * MARK_RECORD_SIZE - (ctx.caller_number ? MARK_RECORD_SIZE : 0);
    const bool barred = std::strchr(ctx.restriction_flags, 'G') != nullptr;
    int64_t got = -1;
    FUZZ_CHECK(support::exitstatus([&] { got = readmark(); }) == support::RETURNED);
    // A whole record of the caller's own name, unless barred; else 0.
    int64_t want = 0;
    if (present && ctx.caller_number != 0 && before.size() >= off + MARK_RECORD_SIZE && !barred &&
        samename(before.substr(off, MARK_NAME_SIZE), ctx.caller_name))
        want = timeat(before, off);
    FUZZ_CHECK(got == want);

    FUZZ_CHECK(support::exitstatus([] { writemark(); }) == support::RETURNED);
    if (ctx.caller_number == 0) {
        // No record, and no file made for one.
        FUZZ_CHECK(d.exists(MARKS) == present);
        if (present) FUZZ_CHECK(d.read(MARKS) == before);
    } else {
        const std::string after = d.read(MARKS);
        FUZZ_CHECK(after.size() == std::max(before.size(), off + MARK_RECORD_SIZE));
        // Every byte before the caller's record as it was, or a new zero.
        const size_t kept = std::min(off, before.size());
        FUZZ_CHECK(after.compare(0, kept, before, 0, kept) == 0);
        if (off > kept) FUZZ_CHECK(after.find_first_not_of('\0', kept) >= off);
        if (before.size() > off + MARK_RECORD_SIZE)
            FUZZ_CHECK(after.compare(off + MARK_RECORD_SIZE, std::string::npos, before, off + MARK_RECORD_SIZE) == 0);
        const size_t len = strnlen(ctx.caller_name, MARK_NAME_SIZE);
        FUZZ_CHECK(after.compare(off, len, ctx.caller_name, len) == 0);
        for (size_t i = len; i < MARK_NAME_SIZE; i++) FUZZ_CHECK(after[off + i] == '\0');
        FUZZ_CHECK(timeat(after, off) == NOW);
        got = -1;
        FUZZ_CHECK(support::exitstatus([&] { got = readmark(); }) == support::RETURNED);
        FUZZ_CHECK(got == (barred ? 0 : NOW));
    }
    fuzz::finish();
    return 0;
}
