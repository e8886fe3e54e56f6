// Shared set-up for the output tests: an ANSI colour caller on a 24-line
// screen with an hour left, and helpers to write coded strings readably.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kit/context/context.h"
#include "kit/input/input.h"
#include "kit/output/output.h"
#include "platform/platform.h"
#include "tests/fake/fake_platform.h"
#include "tests/support/exitstatus.h"
#include "tests/support/freshcall.h"
#include "tests/support/ansicall.h"
#include "tests/support/pause.h"
#include "tests/support/watchdog.h"

// "^A" in a literal becomes the byte 0x01, as the door's texts are written.
inline std::string coded(std::string_view s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '^' && i + 1 < s.size() && s[i + 1] == 'A') {
            r.push_back('\x01');
            ++i;
        } else {
            r.push_back(s[i]);
        }
    }
    return r;
}

inline std::string repeat(std::string_view s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

using support::kErase;
using support::kPromptFrom7;

inline void sends(const std::string& s) { sendstr(s.c_str()); }

using OutputTest = support::AnsiCallTest;
