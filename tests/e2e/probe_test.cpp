// The RIP probe at the start of a call meets keys typed before it.
#include "tests/e2e/fixtures.h"

namespace e2e {
namespace {

// A Ctrl-C typed ahead ends the probe's wait at once: the first screen
// comes at the probe's half second, whole, and the call goes on as ever.
TEST(Probe, CtrlCTypedAheadEndsTheWaitAndTheFirstScreenComesWhole) {
    Tree t;
    road_tree(t);
    DoorRun r = run_for(t);
    r.steps = {{"", "\x03"}, {QUESTION, "N"}};
    Result res = run(r);
    ASSERT_TRUE(ended_ok(res)) << describe(res);
    EXPECT_LT(res.seconds, 2.0);
    EXPECT_TRUE(in_order(res.err, {"\x1b[0t_\x1b[6n\r            \r", CLS, TITLE, "There are new bulletins!", QUESTION, "No\r\n"}))
        << show(res.err);
}

}  // namespace
}  // namespace e2e
