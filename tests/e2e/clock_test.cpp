// The real door on a wall clock past 2038, through the C library's own
// clock functions (libfaketime preloaded): the read mark written then is
// read back as the same second on the next call.
#include <unistd.h>

#include <cstdlib>

#include <string>

#include "tests/e2e/fixtures.h"

namespace e2e {
namespace {

constexpr const char* FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// 2038-02-01 12:00:00 UTC, a fortnight past the signed 32-bit end.
constexpr int64_t FEB_2038 = 2148638400;

DoorRun at_2038(const Tree& t) {
    DoorRun r = run_for(t);
    // File times stay real: the bulletins keep their 2023 dates.
    r.env = {"FAKETIME=@2038-02-01 12:00:00", "NO_FAKE_STAT=1",
             std::string("LD_PRELOAD=") + FAKETIME_LIB};
    // A sanitizer build's door would refuse a library preloaded before its
    // runtime; the clock library has nothing for it to watch.
    const char* asan = getenv("ASAN_OPTIONS");
    r.env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + (asan && *asan ? ":" : "") +
                    "verify_asan_link_order=0");
    return r;
}

TEST(Clock, MarkWrittenPast2038KeepsTheBulletinsReadOnTheNextCall) {
    if (access(FAKETIME_LIB, R_OK) != 0) GTEST_FAIL() << "libfaketime is missing (scripts/deps.sh test)";
    Tree t;
    road_tree(t);

    DoorRun first = at_2038(t);
    first.steps = {{QUESTION, "Y"}, {MENU, "Q"}};
    Result one = run(first);
    ASSERT_TRUE(ended_ok(one));
    EXPECT_TRUE(in_order(plain(one.err), {"There are new bulletins!", "New Bulletins: 3, 12"}));
    auto m = mark_at(t.get("KVNOTES.USR"), 7);
    ASSERT_TRUE(m);
    // The preloaded clock reached the door; the mark is past 2^31.
    EXPECT_GE(m->time, FEB_2038);
    EXPECT_LT(m->time, FEB_2038 + 60);

    // Nothing is new now, and under /FORCE the caller can leave at once.
    DoorRun second = at_2038(t);
    second.steps = {{QUESTION, "Y"}, {MENU, "Q"}};
    Result two = run(second);
    ASSERT_TRUE(ended_ok(two));
    EXPECT_TRUE(in_order(plain(two.err), {"No new bulletins.", "New Bulletins: None"}));

    DoorRun forced = at_2038(t);
    forced.args = {"/FORCE"};
    forced.steps = {{MENU, "Q"}};
    forced.timeout_ms = 4000;
    Result three = run(forced);
    ASSERT_TRUE(ended_ok(three)) << describe(three);
    EXPECT_EQ(count(plain(three.err), MENU_PROMPT), 1u);
}

}  // namespace
}  // namespace e2e
