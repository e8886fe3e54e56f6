// The start of every unit test's call: the fake platform back to its
// fresh state and the door context as the process starts it, or as the
// loader leaves it once a drop file has been read.
#pragma once

#include <cstdint>

namespace support {

// The fake, the door context and the kit's pending key-wait wake, all fresh.
void freshcall();

// A fresh call on a terminal of these TERM_ flags, screen rows, level and
// time left, with the loader's own start values (attribute, hot-key
// colours, inactivity limits, call start). What the start sent (the normal
// attribute) is taken out of the capture again.
struct Caller {
    uint8_t term_flags;
    int8_t rows = 24;
    int8_t level = 10;
    uint16_t seconds_left = 3600;
};
void startcall(const Caller& caller);

}  // namespace support
