// How a piece of a call ended: through the fake's plat_exit with a status,
// or by returning.
#pragma once

#include "tests/fake/fake_platform.h"

namespace support {

// What exitstatus reports when fn returned; no door status is negative.
inline constexpr int RETURNED = -1;

// Runs fn; the status it ended the process with, or RETURNED.
template <class Fn>
int exitstatus(Fn&& fn) {
    try {
        fn();
    } catch (const fake::Exit& e) {
        return e.status;
    }
    return RETURNED;
}

}  // namespace support
