// The test helpers that drive waits on the fake: a wait nobody answers
// must fail rather than hang, and a key script must answer each showing of
// a prompt once, never early.
#include <gtest/gtest.h>

#include "kit/input/input.h"
#include "kit/output/output.h"
#include "platform/platform.h"
#include "tests/fake/fake_platform.h"
#include "tests/support/freshcall.h"
#include "tests/support/keyscript.h"
#include "tests/support/watchdog.h"

namespace {

TEST(TestHelpers, TheWatchdogEndsAWaitNobodyAnswers) {
    support::startcall({0});
    int also = 0;
    support::watchdog([&] { also++; });
    bool fired = false;
    try {
        for (int i = 0; i < 10 * support::RUNAWAY_RELEASES; i++) plat_idle_release(0, false);
    } catch (const support::Runaway&) {
        fired = true;
    }
    fake::st.on_idle = nullptr;
    EXPECT_TRUE(fired);
    EXPECT_EQ(also, support::RUNAWAY_RELEASES) << "the hook given runs on every pass before it fires";
}

TEST(TestHelpers, AKeyScriptAnswersEachShowingOfAPromptOnceAndNotBefore) {
    support::startcall({0});
    support::KeyScript script;
    script.install();
    script = {{"? ", "a"}, {"? ", "b"}};
    sendstr("First? ");
    EXPECT_EQ(readkey(0), 'a');
    // Waits before the prompt shows again find no key typed for it.
    for (int i = 0; i < 3; i++) plat_idle_release(0, false);
    EXPECT_FALSE(plat_key_waiting()) << "the second step answered the first showing";
    sendstr("Again? ");
    EXPECT_EQ(readkey(0), 'b');
    EXPECT_EQ(script.step, 2u);
    fake::st.on_idle = nullptr;
}

}  // namespace
