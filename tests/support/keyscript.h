// "When the output holds X, type Y" on the fake: keys go in only once the
// output shows what they answer, so nothing asked earlier (the RIP probe)
// can take them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/fake/fake_platform.h"

namespace support {

class KeyScript {
public:
    // Each step: the text to wait for, then the keys to type.
    using Steps = std::vector<std::pair<std::string, std::string>>;

    KeyScript() = default;
    KeyScript& operator=(Steps s) {
        steps = std::move(s);
        step = 0;
        searched = 0;
        return *this;
    }

    // Runs the script from the fake's idle hook; the steps may be set later.
    void install() {
        step = 0;
        searched = 0;
        fake::st.on_idle = [this] { next(); };
    }

    // One step at most per idle, its text looked for after the last one's,
    // so a prompt shown twice answers two steps.
    void next() {
        if (step == steps.size()) return;
        const size_t at = fake::st.out.find(steps[step].first, searched);
        if (at == std::string::npos) return;
        fake::type(steps[step].second);
        searched = at + steps[step].first.size();
        ++step;
    }

    Steps steps;
    size_t step = 0;       // the next step to type
    size_t searched = 0;   // output before this has had its text
};

}  // namespace support
