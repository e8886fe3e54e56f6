// The pause prompt as an ANSI colour terminal receives it from attribute
// 7, and the twelve steps that take it off again: what the paging tests of
// the output layer and the prompt tests of the input layer both expect.
#pragma once

#include <string>

namespace support {

inline const std::string kPromptFrom7 = "\x1b[31m\x1b[1m[Hit a key] ";
inline const std::string kErase = [] {
    std::string s;
    for (int i = 0; i < 12; i++) s += "\b \b";
    return s;
}();

}  // namespace support
