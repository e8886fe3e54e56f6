// The pause prompt and the yes/no questions.
#include <gtest/gtest.h>

#include <string>

#include "kit/context/context.h"
#include "kit/input/input.h"
#include "kit/output/output.h"
#include "tests/fake/fake_platform.h"
#include "tests/support/ansicall.h"
#include "tests/support/freshcall.h"
#include "tests/support/pause.h"
#include "tests/support/watchdog.h"

namespace {

using support::kErase;
using support::kPromptFrom7;

using PromptTest = support::AnsiCallTest;

// Covers the full round of a pause: prompt, one key taken, erase, then the colour from before
// restored. The closing "\x1b[0m" is the change from the prompt's colour back to attribute 7.
TEST_F(PromptTest, WaitkeyShowsWaitsAndErases) {
    // Starts above zero so that the reset to 0 checked below can be seen.
    ctx.line_counter = 9;
    fake::type("q");
    waitkey();
    EXPECT_EQ(fake::take_output(), kPromptFrom7 + kErase + "\x1b[0m");
    EXPECT_EQ(ctx.current_attr, 7);
    EXPECT_EQ(ctx.line_counter, 0);
    EXPECT_TRUE(fake::st.keys.empty());

    // A plain caller gets the same prompt and erase with no colour sequences around them.
    plain();
    fake::type("q");
    waitkey();
    EXPECT_EQ(fake::take_output(), "[Hit a key] " + kErase);
}

TEST_F(PromptTest, WaitkeyWaitsUntilAKeyComes) {
    int idles = 0;
    // No key is queued beforehand; the idle hook types one on its 50th call. A count of exactly 50
    // shows that waitkey() neither gives up early nor idles again once the key is there.
    fake::st.on_idle = [&] {
        if (++idles == 50) fake::type(" ");
    };
    waitkey();
    EXPECT_EQ(idles, 50);
    EXPECT_EQ(fake::take_output(), kPromptFrom7 + kErase + "\x1b[0m");
}

// Ctrl-K stops as Ctrl-C does, for callers whose host drops Ctrl-C.
TEST_F(PromptTest, AStopKeyAtThePauseLeavesThePromptStanding) {
    const struct {
        const char* what;
        uint8_t key;
        uint8_t scan;
    } cases[] = {{"local Ctrl-C", 0x03, 0x2E}, {"Ctrl-C", 0x03, 0}, {"Ctrl-K", 0x0B, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case leaves abort_flag set, and a pause entered with it set shows no prompt, so the
        // state has to be fresh every time.
        prepare();
        fake::key(c.key, c.scan);
        waitkey();
        EXPECT_EQ(fake::take_output(), kPromptFrom7);
        EXPECT_NE(ctx.abort_flag, 0);
        // Neither erase nor colour restore happens after a stop key, so the prompt's 0x0C stays
        // current.
        EXPECT_EQ(ctx.current_attr, 0x0C);
    }
}

// A text paged on a 3-row screen: the stop keys end it at its pause, every
// other key (the other control keys, the flow-control pair among them)
// goes on.
TEST_F(PromptTest, OnlyTheStopKeysAtAPauseEndTheText) {
    const struct {
        const char* what;
        const char* key;
        bool stops;
    } cases[] = {
        {"Ctrl-C", "\x03", true},  {"Ctrl-K", "\x0b", true},   {"space", " ", false},
        {"Ctrl-J", "\x0a ", false}, {"Ctrl-L", "\x0c", false}, {"Ctrl-Q", "\x11", false},
        {"Ctrl-S", "\x13", false},  {"Esc", "\x1b", false},    {"Ctrl-X", "\x18", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prepare();
        plain();
        // With 3 rows, "one" and "two" fill two and the prompt takes the last, so the pause falls
        // before "three".
        ctx.screen_rows = 3;
        // Ctrl-J has a blank queued behind it, and the empty queue checked below means both were
        // taken.
        fake::type(c.key);
        sendstr("one\r\ntwo\r\nthree\r\n");
        const std::string head = "one\r\ntwo\r\n[Hit a key] ";
        EXPECT_EQ(fake::take_output(), c.stops ? head : head + kErase + "three\r\n");
        EXPECT_EQ(ctx.abort_flag != 0, c.stops);
        EXPECT_TRUE(fake::st.keys.empty());
    }
}

// The set flag suppresses the prompt, yet a key is still awaited and the erase still goes out. No
// colour was changed, so none is restored, and the flag is down on return.
TEST_F(PromptTest, WaitkeyWhileAbortingStillErasesAfterTheKey) {
    ctx.abort_flag = 1;
    fake::type("q");
    waitkey();
    EXPECT_EQ(fake::take_output(), kErase);
    EXPECT_EQ(ctx.abort_flag, 0);
}

int listed = 0;
void listnodes_standin(int include_self) {
    ++listed;
    EXPECT_EQ(include_self, 1);
    rawstr("LIST");
}

TEST_F(PromptTest, PopupDuringThePauseReturnsToIt) {
    listed = 0;
    hook_listnodes = listnodes_standin;
    // Ctrl-U (0x15) opens the list; the "q" is left for the prompt that returns afterwards.
    fake::type("\x15q");
    waitkey();
    EXPECT_EQ(listed, 1);
    EXPECT_TRUE(fake::st.keys.empty());
    // The prompt stands again from its start colour, still waiting for its
    // key; the restored prompt left the terminal red, so the colour before
    // the pause is set again after it.
    EXPECT_EQ(fake::take_output(),
              kPromptFrom7 + "\r\nLIST\r\n" + "\x1b[0m" + kPromptFrom7 + kErase + "\x1b[0m");
}

// result is the function's return value, not the user's yes: for askno(), true means the answer
// was No. echo is what follows the question.
struct AskCase {
    const char* keys;
    bool result;
    const char* echo;
};

TEST_F(PromptTest, Askyes) {
    // Other keys are dropped without echo: in "xq 1\r" the first four vanish and Enter picks the
    // default, Yes. Ctrl-C returns false and echoes nothing, not even a line end.
    const AskCase cases[] = {
        {"\r", true, "Yes\r\n"},  {"Y", true, "Yes\r\n"},  {"y", true, "Yes\r\n"},
        {"N", false, "No\r\n"},   {"n", false, "No\r\n"},  {"xq 1\r", true, "Yes\r\n"},
        {"\nn", false, "No\r\n"}, {"\x03", false, ""},     {"z\x03", false, ""},
    };
    for (const AskCase& c : cases) {
        prepare();
        fake::type(c.keys);
        EXPECT_EQ(askyes("Go on"), c.result) << testing::PrintToString(c.keys);
        EXPECT_EQ(fake::take_output(), std::string("\x1b[34m\x1b[1mGo on (Y/n) ? \x1b[37m") + c.echo)
            << testing::PrintToString(c.keys);
        EXPECT_TRUE(fake::st.keys.empty());
    }
}

TEST_F(PromptTest, Askno) {
    // Ctrl-C counts as No here too, which for askno() is true, the same result as Enter but
    // without the echo.
    const AskCase cases[] = {
        {"\r", true, "No\r\n"},   {"n", true, "No\r\n"},  {"N", true, "No\r\n"},
        {"y", false, "Yes\r\n"},  {"Y", false, "Yes\r\n"}, {"x?\r", true, "No\r\n"},
        {"\x03", true, ""},
    };
    for (const AskCase& c : cases) {
        prepare();
        fake::type(c.keys);
        EXPECT_EQ(askno("Delete"), c.result) << testing::PrintToString(c.keys);
        EXPECT_EQ(fake::take_output(), std::string("\x1b[34m\x1b[1mDelete (y/N) ? \x1b[37m") + c.echo)
            << testing::PrintToString(c.keys);
        EXPECT_TRUE(fake::st.keys.empty());
    }
}

// A '%' in the question must come out unchanged; read as a format, "%s" and "%n" would use
// arguments that were never passed.
TEST_F(PromptTest, QuestionTextIsNotAFormat) {
    fake::type("y");
    EXPECT_TRUE(askyes("50% %s %n off"));
    EXPECT_EQ(fake::take_output(), "\x1b[34m\x1b[1m50% %s %n off (Y/n) ? \x1b[37mYes\r\n");

    plain();
    fake::type("n");
    EXPECT_TRUE(askno("Sure"));
    EXPECT_EQ(fake::take_output(), "Sure (y/N) ? No\r\n");
}

// Only the question is lost to the set flag: the key is still read and its "Yes" echoed.
TEST_F(PromptTest, QuestionWhileAbortingIsNotShownButAnswered) {
    ctx.abort_flag = 1;
    fake::type("y");
    EXPECT_TRUE(askyes("Go on"));
    EXPECT_EQ(fake::take_output(), "Yes\r\n");
}

}  // namespace
