// A key prompt that sleeps to its next deadline instead of waking at every
// tick: each limit still ends the wait at the very tick, with the same
// bytes, as the tick-by-tick wait; and no other wait inherits the sleep.
#include <climits>
#include <string>

#include "tests/unit/input/input_fixture.h"

namespace {

using fake::st;
using inputtest::InputTest;
using inputtest::popup_body;
using fake::take_output;

class Deadlines : public InputTest {};

struct Outcome {
    int status;
    std::string out;
    uint32_t ticks;
    int64_t time;
    int releases;
};

// One readkey(0) without keys until it ends the call.
Outcome waitout(bool long_sleeps) {
    st.long_sleeps = long_sleeps;
    Outcome o{};
    o.status = support::exitstatus([] { readkey(0); });
    o.out = take_output();
    o.ticks = st.ticks;
    o.time = plat_time();
    o.releases = st.releases;
    return o;
}

TEST_F(Deadlines, EveryLimitEndsTheWaitAtTheSameTickAsWakingEveryTick) {
    struct Case {
        const char* what;
        int64_t now;            // the clock when the wait starts
        int32_t call_start;     // relative to now
        uint16_t seconds_left;
        uint16_t warning, timeout;
        int8_t level;
        const char* exemptions;
        const char* ends_with;
    };
    const Case cases[] = {
        {"bells, then inactive", 1700000000, 0, 65535, 180, 300, 10, "", "Inactive too long.\r\n"},
        {"bells and inactive in one pass", 1700000000, 0, 65535, 60, 60, 10, "", "Inactive too long.\r\n"},
        {"warning above the limit", 1700000000, 0, 65535, 400, 300, 10, "", "Inactive too long.\r\n"},
        {"time up before the bells", 1700000000, 0, 10, 180, 300, 10, "", "Time's up.\n"},
        {"bells, then time up", 1700000000, 0, 200, 180, 300, 10, "", "Time's up.\n"},
        {"time already up", 1700000000, -5000, 600, 180, 300, 10, "", "Time's up.\n"},
        {"call started in the future", 1700000000, 1000, 10, 180, 300, 10, "", "Inactive too long.\r\n"},
        {"sysop has no time limit", 1700000000, 0, 10, 180, 300, 90, "", "Inactive too long.\r\n"},
        {"exempt from the time limit", 1700000000, 0, 10, 180, 300, 10, "AT", "Inactive too long.\r\n"},
        {"limits past the 32-bit wrap", INT32_MAX - 100, 0, 250, 180, 300, 10, "", "Time's up.\n"},
        {"inactive across 2^31", INT32_MAX - 100, 0, 65535, 180, 300, 10, "", "Inactive too long.\r\n"},
        {"limits past the unsigned wrap", UINT32_MAX - 100, 0, 250, 180, 300, 10, "", "Time's up.\n"},
        {"in 2100", 4102444800, -100, 65535, 180, 300, 10, "", "Inactive too long.\r\n"},
        // The tick and the second meet every 11 s: the deadline falls on a boundary.
        {"deadline on a tick boundary", 1700000000, 0, 65535, 11, 22, 10, "", "Inactive too long.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o[2];
        for (int sleeps = 0; sleeps < 2; sleeps++) {
            SetUp();
            fake::set_time(c.now);
            ctx.call_start = c.now + c.call_start;
            ctx.seconds_left = c.seconds_left;
            ctx.inactivity_warning = c.warning;
            ctx.inactivity_timeout = c.timeout;
            ctx.security_level = c.level;
            std::snprintf(ctx.exemption_flags, sizeof ctx.exemption_flags, "%s", c.exemptions);
            o[sleeps] = waitout(sleeps == 1);
        }
        const Outcome& ticked = o[0];
        const Outcome& slept = o[1];
        EXPECT_EQ(ticked.status, 0);
        ASSERT_GE(ticked.out.size(), std::string(c.ends_with).size());
        EXPECT_EQ(ticked.out.substr(ticked.out.size() - std::string(c.ends_with).size()), c.ends_with);
        EXPECT_EQ(slept.status, ticked.status);
        EXPECT_EQ(slept.out, ticked.out);
        EXPECT_EQ(slept.ticks, ticked.ticks);
        EXPECT_EQ(slept.time, ticked.time);
        // One pass per deadline and one for the tick after it, not one a tick.
        EXPECT_LE(slept.releases, 6) << "ticked " << ticked.releases;
    }
}

TEST_F(Deadlines, OtherWaitsNeverInheritAPromptsSleep) {
    st.long_sleeps = true;
    // A pop-up's own one-tick wait (as RIP detection's poll) inside a prompt.
    uint32_t popup_ticks = 0;
    popup_body = [&](char) {
        const uint32_t before = st.ticks;
        idlewait(0);
        popup_ticks = st.ticks - before;
        fake::type("a");
    };
    fake::type("\x15");
    EXPECT_EQ(readkey(0), 'a');
    EXPECT_EQ(popup_ticks, 1u);

    // After a prompt that found its key at once, and after one that slept.
    for (const char* typed : {"b", ""}) {
        SCOPED_TRACE(typed);
        fake::type(typed);
        if (*typed) {
            EXPECT_EQ(readkey(0), 'b');
        } else {
            // Typed at the first tick after the sleep.
            on_idle([] { fake::type("c"); });
            EXPECT_EQ(readkey(0), 'c');
        }
        on_idle(nullptr);
        uint32_t before = st.ticks;
        EXPECT_EQ(pollkey(0), 0);
        EXPECT_EQ(st.ticks - before, 1u);
        before = st.ticks;
        idlewait(0);
        EXPECT_EQ(st.ticks - before, 1u);
    }
}

}  // namespace
