// Pieces of the file service that tests reach directly.
#pragma once

#include <cstddef>

// DOS wildcard match of one file name, ignoring case: "?" matches one
// character, or none at the end of the name or the extension; "*" matches
// the rest of that part.
bool dos_wildmatch(const char* pattern, const char* name);

// Turns a door path into the path to open: each "\" becomes "/", and each
// component is matched against the existing directory entries, exactly
// first, then ignoring case; a component without a match stays as written.
// The result is cut to outsz - 1 characters.
void resolve_path(const char* path, char* out, size_t outsz);
