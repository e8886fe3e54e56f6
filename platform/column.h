// Cursor column of a terminal without ANSI, followed from the bytes written.
#pragma once

#include <cstddef>
#include <cstdint>

inline int trackcolumn(int column, uint8_t ch) {
    if (column < 1) column = 1;
    switch (ch) {
    case '\r': return 1;
    case '\n': case 0x07: case 0x0C: return ch == 0x0C ? 1 : column;
    case '\b': return column > 1 ? column - 1 : 1;
    case '\t': return ((column - 1) / 8 + 1) * 8 + 1 > 80 ? 80 : ((column - 1) / 8 + 1) * 8 + 1;
    default: return column >= 80 ? 1 : column + 1;
    }
}

// The column after n bytes none of which is a line feed, form feed or
// backspace. Only CR, tab and bell do other than move one place on, and a
// run usually ends in its CR, so it is counted from the last of them.
inline int trackcolumns(int column, const uint8_t* bytes, size_t n) {
    if (n == 0) return column;
    size_t from = n;
    while (from > 0 && bytes[from - 1] != '\r' && bytes[from - 1] != '\t' && bytes[from - 1] != 0x07) --from;
    if (from > 0) {
        if (bytes[from - 1] == '\r') {
            column = 1;
        } else {
            for (size_t i = 0; i < from; i++) column = trackcolumn(column, bytes[i]);
        }
    }
    if (column < 1) column = 1;
    return static_cast<int>((static_cast<size_t>(column - 1) + (n - from)) % 80) + 1;
}
