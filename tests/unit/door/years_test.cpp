// Times from 1970 to 2106 and beyond: the read mark, the catalogue's new
// flags and the caller's time limit on either side of 2^31 and 2^32.
#include "tests/unit/door/door_fixture.h"

#include "kit/output/output.h"

namespace {

using doortest::DoorTest;
using doortest::markrecord;

constexpr int64_t S31 = int64_t{1} << 31;   // 2038-01-19 03:14:08 UTC
constexpr int64_t S32 = int64_t{1} << 32;   // 2106-02-07 06:28:16 UTC
constexpr int64_t Y2100 = 4102444800;       // 2100-01-01 00:00:00 UTC

struct YearsTest : DoorTest {
    // The caller's record 7 with the given stored second.
    void storedmark(int64_t t) { dir.write("KVNOTES.USR", std::string(6 * 29, '\0') + markrecord("ALICE", t)); }
    std::string record() const { return dir.read("KVNOTES.USR").substr(6 * 29); }
    static int timecheck() { return support::exitstatus(checktime); }
};

TEST_F(YearsTest, MarkHoldsEverySecondTo2106) {
    struct Case {
        int64_t clock;
        int64_t stored;   // what the 4 bytes hold, read unsigned
    };
    const Case cases[] = {
        {S31 - 1, S31 - 1}, {S31, S31}, {S31 + 1, S31 + 1}, {Y2100, Y2100}, {S32 - 1, S32 - 1},
        // A clock the field cannot hold keeps the nearest second, never one
        // that turned over.
        {S32, S32 - 1}, {S32 + 86400, S32 - 1}, {-5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clock);
        fake::set_time(c.clock);
        writemark();
        EXPECT_EQ(record(), markrecord("ALICE", c.stored));
        EXPECT_EQ(readmark(), c.stored);
    }
}

TEST_F(YearsTest, NewFlagsCompareMarkAndFileTimeOnEitherSideOf2038And2106) {
    struct Case {
        const char* what;
        int64_t mark;
        int64_t file;
        bool is_new;
    };
    const Case cases[] = {
        {"2023 file, mark past 2^31", S31 + 1209600, 1700000000, false},
        {"file at 2^31, mark just before", S31 - 2, S31, true},
        {"file just before 2^31, mark at it", S31, S31 - 2, false},
        {"2099 file, mark in 2100", Y2100, Y2100 - 86400, false},
        {"file past the mark in 2100", Y2100, Y2100 + 2, true},
        {"last mark, file before it", S32 - 1, S32 - 2, false},
        {"last mark, file after 2106", S32 - 1, S32 + 100, true},
        {"no mark, file of 1975", 0, 157766400, true},
        {"no mark, file of 1969", 0, -100000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storedmark(c.mark);
        dir.write("KVNOTES.LST", "NEWS\r\n");
        file("NEWS.ASC", "n", c.file);
        const int64_t last_read = readmark();
        EXPECT_EQ(last_read, c.mark);
        BulletinCatalog cat{};
        EXPECT_EQ(buildcatalog(&cat, last_read), c.is_new ? 1 : 0);
    }
}

TEST_F(YearsTest, TimeLimitAcross2038And2106) {
    ctx.seconds_left = 600;
    struct Case {
        int64_t start;
        int64_t elapsed;
        int status;
    };
    const Case cases[] = {
        {S31 - 10, 600, -1}, {S31 - 10, 601, 0}, {S32 - 10, 600, -1}, {S32 - 10, 601, 0},
        {Y2100, 600, -1},    {Y2100, 601, 0},
        // A whole 2^32 seconds later is not 5 seconds later.
        {S31 - 10, S32 + 5, 0},
        // A clock set far back: the call goes on until it catches up.
        {S31 + 10, -S32, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " + " + std::to_string(c.elapsed));
        ctx.call_start = c.start;
        fake::set_time(c.start + c.elapsed);
        EXPECT_EQ(timecheck(), c.status);
        fake::take_output();
    }
}

}  // namespace
