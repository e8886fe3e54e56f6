// Choice and number input: command keys, numbers up to a maximum, erasing,
// the automatic end and aborts.
#include <cstdio>
#include <string>

#include "tests/unit/input/input_fixture.h"

using fake::st;
using fake::take_output;

namespace {

// Types keys into the fake platform, runs readchoice or readnumber, and compares the result, the
// bytes sent and the number of keys left unread. That last count shows whether the input ended by
// itself or took a further key. Looped cases call SetUp again, because ctx and the fake platform
// are shared and an abort or an unread key would carry over.
#define RESET "\x1b[0m"
#define CRLF "\r\n"

class Choice : public inputtest::InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        ansi(0x0E);   // so the closing attribute reset shows in the output
    }
};

struct ChoiceCase {
    const char* set;
    int16_t max;
    const char* keys;
    // A command key gives its upper-case code and a number gives 0x8000 plus its value, so 12 is
    // 0x800C. Enter on nothing or on 0 gives 0.
    uint16_t result;
    const char* out;
    size_t left;   // keys still waiting afterwards
};

// A number ends without Enter once no further digit can fit: with max 99, 12 ends because 120 is
// too big. With max 50, 5 waits since 50 still fits, and a 1 after it is refused. Letters count
// only while no digit stands, so 1nlq gives 1, but erasing the 1 lets the l through.
TEST_F(Choice, ReadchoiceTable) {
    const ChoiceCase cases[] = {
        {"NLQ", 99, "n", 0x004E, "N" RESET CRLF, 0},
        {"NLQ", 99, "7\r", 0x8007, "7" RESET CRLF, 0},
        {"NLQ", 99, "12x", 0x800C, "12" RESET CRLF, 1},
        {"NLQ", 99, "1\b3\r", 0x8003, "1\b \b3" RESET CRLF, 0},
        {"NLQ", 99, "\r", 0, RESET CRLF, 0},
        {"NLQ", 99, "0\r", 0, RESET CRLF, 0},
        {"NLQ", 99, "10x", 0x800A, "10" RESET CRLF, 1},
        {"NLQ", 99, "1nlq\r", 0x8001, "1" RESET CRLF, 0},
        {"NLQ", 99, "1\bl", 'L', "1\b \bL" RESET CRLF, 0},
        {"NLQ", 99, "\b\r", 0, RESET CRLF, 0},
        {"NLQ", 99, "x?\x1b\r", 0, RESET CRLF, 0},
        {"NLQ", 99, "\x80\xff" "q", 'Q', "Q" RESET CRLF, 0},
        {"N\xC4", 99, "\xC4n", 'N', "N" RESET CRLF, 0},
        {"QA", 5, "73x", 0x8003, "3" RESET CRLF, 1},
        {"QA", 5, "q", 0x0051, "Q" RESET CRLF, 0},
        {"QA", 5, "0\r", 0, RESET CRLF, 0},
        {"QA", 12, "132x", 0x800C, "12" RESET CRLF, 1},
        {"QA", 50, "50x", 0x8032, "50" RESET CRLF, 1},   // 5 alone leaves room for a 0
        {"QA", 50, "51\r", 0x8005, "5" RESET CRLF, 0},
        {"QA", 255, "25\r", 0x8019, "25" RESET CRLF, 0},
        {"QA", 255, "26x", 0x801A, "26" RESET CRLF, 1},
        {"QA", 255, "2565x", 0x80FF, "255" RESET CRLF, 1},
        {"NLQ", 0, "1\r5n", 'N', "N" RESET CRLF, 0},
        {"\xC4N", 0, "\xC4", 0x00C4, "\xC4" RESET CRLF, 0},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.set << " max " << c.max << " keys " << testing::PrintToString(c.keys));
        SetUp();
        // readchoice raises the set to upper case in place, so it needs a writable copy.
        char set[16];
        std::snprintf(set, sizeof set, "%s", c.set);
        fake::type(c.keys);
        EXPECT_EQ(readchoice(set, c.max), c.result);
        EXPECT_EQ(take_output(), c.out);
        EXPECT_EQ(st.keys.size(), c.left);
    }
}

TEST_F(Choice, KeySetIsRaisedInPlace) {
    char set[] = "nlq";
    fake::type("l");
    EXPECT_EQ(readchoice(set, 99), 'L');
    EXPECT_STREQ(set, "NLQ");
}

TEST_F(Choice, AbortSetBeforehandReturnsAtOnce) {
    char set[] = "NLQ";
    ctx.abort_flag = 1;
    fake::type("n");
    EXPECT_EQ(readchoice(set, 99), 0);
    // The key is still waiting because the abort flag is checked before any key is taken.
    EXPECT_EQ(st.keys.size(), 1u);
    EXPECT_EQ(take_output(), "");
}

TEST_F(Choice, CtrlCReturnsZeroWithoutLineEnd) {
    const struct {
        const char* keys;
        const char* out;
    } cases[] = {
        {"\x03", ""},
        {"1\x03", "1"},
    };
    for (const auto& c : cases) {
        SetUp();
        char set[] = "NLQ";
        fake::type(c.keys);
        EXPECT_EQ(readchoice(set, 99), 0);
        EXPECT_EQ(take_output(), c.out);
        EXPECT_EQ(int(ctx.abort_flag), 1);
    }
}

// Ctrl-U opens the pop-up in the middle of a number. Afterwards the prompt is drawn again with the
// 1 already typed, and the 2 completes 12.
TEST_F(Choice, HotKeyWhileChoosing) {
    sendstr("\x01" "cChoice: ");
    ASSERT_EQ(take_output(), "\x1b[36mChoice: ");
    char set[] = "NLQ";
    fake::type("1\x15" "2");
    EXPECT_EQ(readchoice(set, 99), 0x800C);
    ASSERT_EQ(inputtest::calls.size(), 1u);
    EXPECT_EQ(take_output(), "1\r\n\r\n" "\x1b[33m" "\x1b[36mChoice: 1" "2" RESET CRLF);
}

struct NumberCase {
    int16_t max;
    const char* keys;
    int16_t result;
    const char* out;
    size_t left;
};

// Q and Ctrl-C give -1, which keeps them apart from the 0 of a bare Enter. Unlike readchoice,
// Ctrl-C still sends the line end here.
TEST_F(Choice, ReadnumberTable) {
    const NumberCase cases[] = {
        {99, "\r", 0, CRLF, 0},
        {99, "q", -1, "Q" CRLF, 0},
        {99, "Q", -1, "Q" CRLF, 0},
        {99, "\x03", -1, CRLF, 0},
        {99, "5\x03", -1, "5" CRLF, 0},
        {99, "42x", 42, "42" CRLF, 1},
        {99, "7\r", 7, "7" CRLF, 0},
        {99, "1\b3\r", 3, "1\b \b3" CRLF, 0},
        {99, "\b0\r", 0, CRLF, 0},
        {99, "\x80" "9x\r", 9, "9" CRLF, 0},
        {5, "73x", 3, "3" CRLF, 1},
        {50, "50x", 50, "50" CRLF, 1},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "max " << c.max << " keys " << testing::PrintToString(c.keys));
        SetUp();
        fake::type(c.keys);
        EXPECT_EQ(readnumber(c.max), c.result);
        EXPECT_EQ(take_output(), c.out);   // no attribute reset
        EXPECT_EQ(st.keys.size(), c.left);
    }
}

}  // namespace
