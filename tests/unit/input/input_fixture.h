// Shared set-up for the key-reading tests: a fresh context per test, the
// runaway watchdog, and pop-up stand-ins that record how they were opened.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kit/context/context.h"
#include "kit/input/input.h"
#include "kit/output/output.h"
#include "platform/platform.h"
#include "tests/fake/fake_platform.h"
#include "tests/support/exitstatus.h"
#include "tests/support/freshcall.h"
#include "tests/support/watchdog.h"

namespace inputtest {

// What a pop-up saw when it opened: 'P' send-message, 'U' who's online.
struct PopupCall {
    char which;
    int arg;
    int busy;
    int depth;
};

inline std::vector<PopupCall> calls;
// Runs inside every pop-up stand-in after the call is recorded.
inline std::function<void(char which)> popup_body;

inline void sendmsg_standin(int arg) {
    calls.push_back({'P', arg, int(ctx.popup_busy), int(ctx.popup_depth)});
    if (popup_body) popup_body('P');
}

inline void listnodes_standin(int arg) {
    calls.push_back({'U', arg, int(ctx.popup_busy), int(ctx.popup_depth)});
    if (popup_body) popup_body('U');
}

class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        support::startcall({0, 24, 10, 65535});
        calls.clear();
        popup_body = nullptr;
        hook_sendnodemsg = sendmsg_standin;
        hook_listnodes = listnodes_standin;
        on_idle(nullptr);
    }

    void TearDown() override {
        hook_sendnodemsg = nullptr;
        hook_listnodes = nullptr;
        popup_body = nullptr;
        fake::st.on_idle = nullptr;
    }

    // An ANSI colour terminal in the given attribute.
    static void ansi(TextAttr attr) {
        ctx.term_flags = TERM_ANSI | TERM_COLOR;
        ctx.current_attr = attr;
    }

    static void on_idle(std::function<void()> fn) { support::watchdog(std::move(fn)); }

    // The exit status fn ended the process with, or -1 when it returned.
    static int exit_status(const std::function<void()>& fn) { return support::exitstatus(fn); }

    static int64_t elapsed() { return plat_time() - ctx.call_start; }

    static std::string line(int slot) { return std::string(ctx.popup_line[slot]); }
};

}  // namespace inputtest
