// Terminal kinds as data: what each host's emulation value says of the
// caller's terminal, and which variant of a file each terminal shows. A
// new kind is a flag in context.h, its rows here and its sequences in
// ansi.cpp.
#include <cstring>

#include "kit/host/host.h"
#include "kit/host/loader_internal.h"

namespace loader {
namespace {

constexpr uint8_t ANSI_COLOUR = TERM_ANSI | TERM_COLOR;

struct EmulationRow {
    const char* value;
    uint8_t flags;
};

struct EmulationTable {
    const EmulationRow* rows;
    size_t count;
    bool first_letter;   // only the line's first byte counts, as written
    bool unknown_plain;  // a value no row names is a plain terminal, no error
    bool settles_rip;    // the value says RIP or not: no probe is needed
};

// Upper case only: a lower-case answer means no ANSI.
constexpr EmulationRow XTRN_ROWS[] = {{"Y", ANSI_COLOUR}, {"M", TERM_ANSI}};
// Numbered formats: row n is value n.
// 0 none, 1 ANSI, 2 Avatar, 3 RIP, 4 the most graphics. Avatar and the most
// both include ANSI colour, which is all of them the door speaks; RIP
// terminals speak it too.
constexpr EmulationRow DOOR32_ROWS[] = {
    {"0", 0}, {"1", ANSI_COLOUR}, {"2", ANSI_COLOUR}, {"3", ANSI_COLOUR | TERM_RIP}, {"4", ANSI_COLOUR}};
// In any case.
constexpr EmulationRow DOORSYS_ROWS[] = {{"GR", ANSI_COLOUR}, {"NG", 0}, {"7E", 0}};
// 2 and 3 are ANSI-capable variants on some hosts.
constexpr EmulationRow DORINFO_ROWS[] = {{"0", 0}, {"1", ANSI_COLOUR}, {"2", ANSI_COLOUR}, {"3", ANSI_COLOUR}};

template <size_t N>
constexpr EmulationTable table(const EmulationRow (&rows)[N], bool first_letter, bool unknown_plain,
                               bool settles_rip) {
    return {rows, N, first_letter, unknown_plain, settles_rip};
}

// In EmulationOf's order.
constexpr EmulationTable EMULATIONS[] = {
    table(XTRN_ROWS, true, true, false),
    table(DOOR32_ROWS, false, false, true),
    table(DOORSYS_ROWS, false, false, false),
    table(DORINFO_ROWS, false, false, false),
};
static_assert(sizeof EMULATIONS / sizeof EMULATIONS[0] == static_cast<size_t>(EmulationOf::DORINFO) + 1);

bool sameword(const char* value, const char* row) { return samenocase(value, row, std::strlen(row) + 1); }

}  // namespace

bool emulationkind(EmulationOf host, const char* value, TermKind* kind) {
    const EmulationTable& t = EMULATIONS[static_cast<size_t>(host)];
    kind->flags = 0;
    kind->rip_known = t.settles_rip;
    for (size_t i = 0; i < t.count; i++) {
        const EmulationRow& r = t.rows[i];
        if (t.first_letter ? value[0] == r.value[0] : sameword(value, r.value)) {
            kind->flags = r.flags;
            return true;
        }
    }
    return t.unknown_plain;
}

int64_t emulationhighest(EmulationOf host) {
    return static_cast<int64_t>(EMULATIONS[static_cast<size_t>(host)].count) - 1;
}

}  // namespace loader

namespace {

struct VariantRow {
    const char* extension;
    uint8_t needs;        // the terminal flag it takes; 0: every terminal
    bool dotted_as_is;    // a name with a full stop is its own variant
};

// Richest first.
constexpr VariantRow VARIANTS[] = {
    {".RIP", TERM_RIP, false},
    {".ANS", TERM_ANSI, false},
    {".ASC", 0, true},
};
static_assert(sizeof VARIANTS / sizeof VARIANTS[0] == FILE_VARIANTS);

}  // namespace

void variantname(const char* base, FileVariant variant, char* out, size_t outsz) {
    if (outsz == 0) return;
    const VariantRow& v = VARIANTS[variant];
    // Copied, not formatted: the catalogue forms one for every listed entry.
    const char* ext = v.dotted_as_is && std::strchr(base, '.') ? "" : v.extension;
    const size_t room = outsz - 1;
    size_t n = strnlen(base, room);
    std::memcpy(out, base, n);
    size_t e = std::strlen(ext);
    if (e > room - n) e = room - n;
    std::memcpy(out + n, ext, e);
    out[n + e] = '\0';
}

bool choosevariant(const char* base, char* out, size_t outsz) {
    for (int i = 0; i < FILE_VARIANTS; i++) {
        const FileVariant v = static_cast<FileVariant>(i);
        if (VARIANTS[i].needs != 0 && !(ctx.term_flags & VARIANTS[i].needs)) continue;
        variantname(base, v, out, outsz);
        if (fileexists(out)) return true;
    }
    return false;
}
