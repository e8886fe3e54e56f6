// Looking for bytes in what the door sent.
#pragma once

#include <cstddef>
#include <string>

namespace support {

// How often needle occurs in hay, overlaps included.
inline size_t count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}
inline bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }
inline bool endswith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace support
