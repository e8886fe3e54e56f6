// Turns a wait for keys nobody types into a failure instead of a hang.
#pragma once

#include <functional>
#include <stdexcept>

namespace support {

// Thrown from the idle hook once a wait has run far past anything a test
// needs.
struct Runaway : std::runtime_error {
    Runaway() : std::runtime_error("waited for ever (no key came)") {}
};

// Idle passes before the watchdog fires: about three hours of fake time,
// past the longest wait a test runs on purpose.
inline constexpr int RUNAWAY_RELEASES = 200000;

// Installs the fake's idle hook: the watchdog, then also (when given) on
// every pass.
void watchdog(std::function<void()> also = nullptr);

}  // namespace support
