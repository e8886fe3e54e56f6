// A door asleep at its prompt wakes for its deadline, not before it, and
// answers a key typed into its sleep.
#include <gtest/gtest.h>

#include <vector>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/harness.h"

namespace e2e {
namespace {

TEST(Deadline, ASleepingPromptEndsTheCallWhenTheTimeIsUpAndNotBefore) {
    Tree t;
    DropFile d;
    d.seconds_left = 2;
    road_tree(t, d);
    DoorRun r = run_for(t);
    r.hold_ms = -1;   // no key ever comes; only the time limit can end it
    r.timeout_ms = 8000;
    const Result res = run(r);
    EXPECT_TRUE(ended_ok(res)) << describe(res);
    EXPECT_TRUE(res.err.ends_with("(Y/n) ? \x1b[37m\n\x1b[31mTime's up.\n")) << show(res.err);
    // More than two whole seconds after start-up, and woken for it.
    EXPECT_GE(res.seconds, 2.0);
    EXPECT_LT(res.seconds, 5.0);
}

TEST(Deadline, AKeyTypedLongAfterThePromptIsAnswered) {
    Tree t;
    road_tree(t);
    DoorRun r = run_for(t);
    r.steps = {{QUESTION, "N", 1500}};
    const Result res = run(r);
    EXPECT_TRUE(ended_ok(res)) << describe(res);
    EXPECT_TRUE(res.err.ends_with("No\r\n\x1b[0m")) << show(res.err);
}

}  // namespace
}  // namespace e2e
