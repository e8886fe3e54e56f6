// The host files' bytes (see records.h).
#include "tests/support/records.h"

namespace support {

// Builds the files' contents in memory. Node and name records have a fixed size and are joined
// with no header or separator, so a record's place gives its number.
std::string recordbytes(const NodeRecord& r) {
    uint8_t b[NODE_RECORD_SIZE];
    packnode(r, b);
    return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

std::string nodefile(const std::vector<NodeRecord>& records) {
    std::string bytes;
    for (const NodeRecord& r : records) bytes += recordbytes(r);
    return bytes;
}

// "Al" at width 5 gives Al, three \x03 bytes and CR LF: width + 2 bytes, whatever the name's
// length.
std::string namerecord(const std::string& name, size_t width) {
    std::string r = name.substr(0, width);
    // The cut above keeps this subtraction from wrapping below zero.
    r.append(width - r.size(), '\x03');
    return r + "\r\n";
}

std::string namefile(const std::vector<std::string>& names, size_t width) {
    std::string bytes;
    for (const std::string& n : names) bytes += namerecord(n, width);
    return bytes;
}

std::string droplines(const std::vector<std::string>& lines, const std::string& eol, size_t count) {
    std::string text;
    for (size_t i = 0; i < lines.size() && i < count; i++) text += lines[i] + eol;
    return text;
}

}  // namespace support
