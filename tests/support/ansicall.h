// A test fixture for the output and prompt tests: an ANSI colour caller at
// attribute 7 with no pop-ups or node sync behind the keys.
#pragma once

#include <gtest/gtest.h>

#include "kit/context/context.h"
#include "kit/input/input.h"
#include "kit/output/output.h"
#include "tests/fake/fake_platform.h"
#include "tests/support/freshcall.h"
#include "tests/support/watchdog.h"

namespace support {

struct AnsiCallTest : ::testing::Test {
    void SetUp() override { prepare(); }
    // Fresh fake and context, set up as in SetUp (for table cases).
    static void prepare() {
        startcall({TERM_ANSI | TERM_COLOR});
        ctx.com_port = 1;
        watchdog();
        nodesync_hook = nullptr;
        hook_listnodes = nullptr;
        hook_sendnodemsg = nullptr;
    }
    void TearDown() override {
        nodesync_hook = nullptr;
        hook_listnodes = nullptr;
        hook_sendnodemsg = nullptr;
        fake::st.on_idle = nullptr;
    }
    // The same caller on a plain terminal.
    static void plain() {
        ctx.term_flags = 0;
        ctx.current_attr = 0;
    }
};

}  // namespace support
