// Cursor column of a terminal without ANSI, followed from the bytes written.
#pragma once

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
