// What the loader's two halves share: the host's own XTRN.DAT in
// loader.cpp, the drop files of other hosts in hostdrop.cpp, and what
// each one's emulation value means (termkinds.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace loader {

constexpr size_t PATH_SIZE = 256;
// Hosts write their drop files as DOS text: CR is dropped, Ctrl-Z ends the
// file. Far more than any host writes, yet a bound.
constexpr uint32_t DROP_FILE_LIMIT = 16u << 20;

// The message goes to standard output and the process ends with status 1.
[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char* fmt, ...);
void joinpath(char (&path)[PATH_SIZE], const char* dir, const char* name);
void setstartvalues();

// The host formats whose emulation values differ (termkinds.cpp).
enum class EmulationOf : uint8_t { XTRN_DAT, DOOR32_SYS, DOOR_SYS, DORINFO };
struct TermKind {
    uint8_t flags;     // TERM_...
    bool rip_known;    // the value settles RIP: no probe
};
// What a host's emulation value says of the caller's terminal. value is
// the line as the format compares it: XTRN.DAT's first letter as written,
// a word in any case, a number's decimal digits. False when the format
// knows no such value (XTRN.DAT takes any as plain).
bool emulationkind(EmulationOf host, const char* value, TermKind* kind);
// The highest value of a numbered format (DOOR32.SYS, DORINFOn.DEF): its
// values run from 0 to this, one table row each.
int64_t emulationhighest(EmulationOf host);

// Single-node calls from other hosts' drop files, one form for the
// loader's table; node is the one the name or directory gives (only
// DORINFOn.DEF has none of its own).
void loaddoor32(const char* path, unsigned node);
void loaddoorsys(const char* path, unsigned node);
void loaddorinfo(const char* path, unsigned node);

}  // namespace loader
