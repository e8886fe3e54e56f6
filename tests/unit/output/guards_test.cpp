// The guards that end the call, and the idle wait in timer ticks.
#include <cstring>

#include "fixture.h"

namespace {

// The message as sent from attribute 7. It ends without a sequence that restores the colour.
const std::string kTimesUp = "\n\x1b[31m\x1b[1mTime's up.\n";

// The exit status, or -1 (support::RETURNED) when the call goes on.
int timecheck() { return support::exitstatus(checktime); }
int carriercheck() { return support::exitstatus(checkcarrier); }

TEST_F(OutputTest, ChecktimeEndsOneSecondPastTheLimit) {
    ctx.seconds_left = 600;
    ctx.call_start = 1700000000;
    struct {
        int32_t elapsed;
        int status;
    } cases[] = {{0, -1}, {599, -1}, {600, -1}, {601, 0}, {100000, 0}};
    for (auto c : cases) {
        fake::set_time(ctx.call_start + c.elapsed);
        // An earlier expired case has left the colour at bright red. Without this line the next
        // message would lack its colour sequences and not match.
        ctx.current_attr = 7;
        EXPECT_EQ(timecheck(), c.status) << c.elapsed;
        EXPECT_EQ(fake::take_output(), c.status == 0 ? kTimesUp : "") << c.elapsed;
    }
}

TEST_F(OutputTest, TimesUpOnASmallScreenEndsWithoutPausing) {
    // The message's line feeds must not bring up a pause whose key wait
    // would find the time up again.
    for (int8_t rows : {int8_t(2), int8_t(3)}) {
        prepare();
        // The message holds two line feeds: two rows would page at the first, three rows at the
        // second.
        ctx.screen_rows = rows;
        ctx.seconds_left = 10;
        fake::advance(11);
        EXPECT_EQ(timecheck(), 0) << int(rows);
        EXPECT_EQ(fake::take_output(), kTimesUp) << int(rows);
    }
}

TEST_F(OutputTest, ChecktimeWithNoSecondsLeft) {
    // Zero is a real limit, not a sign for unlimited time: the call goes on at 0 seconds elapsed
    // and ends at 1.
    ctx.seconds_left = 0;
    fake::set_time(ctx.call_start);
    EXPECT_EQ(timecheck(), -1);
    fake::advance(1);
    EXPECT_EQ(timecheck(), 0);
}

// A level of 90 or more is exempt, compared as a signed number, and so is a caller with a T
// anywhere in the flags.
TEST_F(OutputTest, ChecktimeExemptions) {
    struct {
        int8_t level;
        const char* flags;
        int status;
    } cases[] = {
        {90, "", -1},  {127, "", -1},    {89, "", 0},       {int8_t(-128), "", 0},
        {10, "T", -1}, {10, "AXT", -1},  {10, "ABC", 0},    {int8_t(-56), "", 0},   // 200 unsigned
    };
    for (auto c : cases) {
        // A fresh context for each row keeps the flags and the elapsed time of the last one out of
        // this one.
        prepare();
        ctx.seconds_left = 600;
        ctx.security_level = c.level;
        std::strncpy(ctx.exemption_flags, c.flags, sizeof ctx.exemption_flags - 1);
        fake::advance(601);
        EXPECT_EQ(timecheck(), c.status) << int(c.level) << " " << c.flags;
    }
}

TEST_F(OutputTest, ChecktimeGoesOnWhileTheClockIsSetBack) {
    ctx.seconds_left = 600;
    ctx.call_start = 1700000000;
    // The elapsed time is now -100. Taken as unsigned it would be huge and end the call.
    fake::set_time(ctx.call_start - 100);
    EXPECT_EQ(timecheck(), -1);
    // An elapsed time of -2000000000 still fits in 32 signed bits.
    fake::set_time(ctx.call_start - 2000000000);
    EXPECT_EQ(timecheck(), -1);
    EXPECT_EQ(fake::take_output(), "");
}

TEST_F(OutputTest, CheckcarrierEndsSilentlyOnHangUp) {
    // A local caller too: once its key input is gone no key can ever come.
    for (uint8_t port : {uint8_t(1), uint8_t(0)}) {
        prepare();
        ctx.com_port = port;
        fake::st.hungup = true;
        EXPECT_EQ(carriercheck(), 0) << int(port);
        EXPECT_EQ(fake::take_output(), "");
    }
}

TEST_F(OutputTest, CheckcarrierGoesOnWhileConnected) {
    EXPECT_EQ(carriercheck(), -1);

    // Keys the caller sent before hanging up are still read first.
    fake::st.hungup = true;
    // The queued key outweighs the hang-up, so the call goes on while there is input to read.
    fake::type("x");
    EXPECT_EQ(carriercheck(), -1);
}

// A caller who stops reading ends the call once a write waits as long as
// the inactivity limit or up to the end of the call's time.
TEST_F(OutputTest, CheckcarrierGivesTheOutputItsLimits) {
    ctx.seconds_left = 600;
    ctx.inactivity_timeout = 240;
    EXPECT_EQ(carriercheck(), -1);
    EXPECT_EQ(fake::st.out_until, ctx.call_start + 601);
    EXPECT_EQ(fake::st.out_stall, 240u);
    ctx.security_level = 90;   // untimed
    EXPECT_EQ(carriercheck(), -1);
    EXPECT_EQ(fake::st.out_until, 0);
}

// What the ending writes (a put-back's error line) brings no pause, even
// on the last row: nobody may be there to answer it.
TEST_F(OutputTest, TheEndingsLastWordsOnTheLastRowBringNoPause) {
    static int endings;
    endings = 0;
    callend_hook = [] {
        if (endings++ == 0) sends("\r\nError line\r\n");
        return true;
    };
    ctx.screen_rows = 3;
    sends("one\r\n");
    fake::take_output();
    fake::st.hungup = true;
    EXPECT_EQ(carriercheck(), 0);
    callend_hook = nullptr;
    EXPECT_EQ(endings, 1);
    EXPECT_EQ(fake::take_output(), "\r\nError line\r\n");
}

struct IdleCase {
    uint16_t ms;
    uint32_t ticks;
};

// Even 0 ms waits one tick. The count rises to 2 at 65 ms and to 3 at 120 ms, and it stops at 546,
// so 65535 ms waits no longer than 30000.
const IdleCase kIdleCases[] = {{0, 1},   {1, 1},    {10, 1},   {11, 1},     {64, 1},
                               {65, 2},  {100, 2},  {119, 2},  {120, 3},    {500, 9},
                               {2000, 37}, {30000, 546}, {30001, 546}, {65535, 546}};

TEST_F(OutputTest, IdlewaitWaitsWholeTicks) {
    for (const IdleCase& c : kIdleCases) {
        uint32_t before = fake::st.ticks;
        idlewait(c.ms);
        EXPECT_EQ(fake::st.ticks - before, c.ticks) << c.ms;
        // idleticks must give the number of ticks that idlewait really spends.
        EXPECT_EQ(idleticks(c.ms), c.ticks) << c.ms;
    }
    EXPECT_EQ(fake::take_output(), "");
}

TEST_F(OutputTest, BreakKeyEndsIdlewaitAndStillAborts) {
    plat_set_break_handler(onbreak);
    fake::st.on_idle = [] {
        // The break comes at the third release of a wait that would last 37 ticks.
        if (fake::st.releases == 3) fake::press_break();
    };
    idlewait(2000);
    EXPECT_EQ(fake::st.releases, 3);
    EXPECT_EQ(ctx.abort_flag, 1);
}

TEST_F(OutputTest, BreakBeforeIdlewaitDoesNotCutItShort) {
    // A break noted before the wait must not count for it: 100 ms still takes its two ticks.
    fake::st.break_seen = true;
    idlewait(100);
    EXPECT_EQ(fake::st.ticks, 2u);
}

TEST_F(OutputTest, IdlewaitTickCountGoingBackCostsOneTick) {
    fake::st.ticks = 1000;
    fake::st.on_idle = [] {
        if (fake::st.releases == 1) fake::st.ticks = 5;   // restarted at midnight
    };
    idlewait(100);
    // Two ticks would normally take two releases. The step back adds nothing to the time waited,
    // so one more is needed.
    EXPECT_EQ(fake::st.releases, 3);
}

TEST_F(OutputTest, IdlewaitEndsAtOnceOnAJumpOf127Ticks) {
    struct {
        uint32_t jump;
        int releases;
    } cases[] = {{127, 1}, {5000, 1}, {126, 1 + 420}};
    // The wait is 546 ticks. A jump of 126 is taken as time passed and leaves 420 more releases
    // after the first, while 127 or more ends the wait at once.
    for (auto c : cases) {
        prepare();
        fake::st.ticks = 100;
        uint32_t jump = c.jump;
        // This is set after prepare, which installs an on_idle of its own.
        fake::st.on_idle = [jump] {
            if (fake::st.releases == 1) fake::st.ticks = 100 + jump;
        };
        idlewait(30000);
        EXPECT_EQ(fake::st.releases, c.releases) << c.jump;
    }
}

}  // namespace
