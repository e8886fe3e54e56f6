// What the loader's two halves share: the host's own XTRN.DAT in
// loader.cpp, the drop files of other hosts in hostdrop.cpp.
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

// Single-node calls from other hosts' drop files, one form for the
// loader's table; node is the one the name or directory gives (only
// DORINFOn.DEF has none of its own).
void loaddoor32(const char* path, unsigned node);
void loaddoorsys(const char* path, unsigned node);
void loaddorinfo(const char* path, unsigned node);

}  // namespace loader
