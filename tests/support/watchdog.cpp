// The runaway watchdog (see watchdog.h).
#include "tests/support/watchdog.h"

#include <utility>

#include "tests/fake/fake_platform.h"

namespace support {

void watchdog(std::function<void()> also) {
    fake::st.on_idle = [also = std::move(also)] {
        if (fake::st.releases > RUNAWAY_RELEASES) throw Runaway{};
        if (also) also();
    };
}

}  // namespace support
