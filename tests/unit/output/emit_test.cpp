// The one character path: line counting, automatic pause, form feed and
// the capture of the current line.
#include "fixture.h"

namespace {

std::string captured() {
    return std::string(reinterpret_cast<const char*>(ctx.line_capture), ctx.line_capture_len);
}

std::string lines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\r\n";
    return s;
}

TEST_F(OutputTest, AutomaticPauseAfterAScreenfulAndBackToTheAttribute) {
    ctx.current_attr = 0x1E;
    fake::type("k");
    sends(lines(1, 30));
    EXPECT_EQ(fake::take_output(), lines(1, 23) +
                                       // ^A_ resets the background, then bright red
                                       "\x1b[0m\x1b[31m\x1b[1m[Hit a key] " + kErase +
                                       "\x1b[33m\x1b[44m" + lines(24, 30));
    EXPECT_TRUE(fake::st.keys.empty());
    EXPECT_EQ(ctx.current_attr, 0x1E);
    EXPECT_EQ(ctx.line_counter, 7);
}

TEST_F(OutputTest, PauseComesStraightAfterTheLineFeed) {
    ctx.screen_rows = 2;   // the smallest height that pages: after every line
    fake::type("abc");
    sends("1\r\n2\r\n3\r");
    EXPECT_EQ(fake::take_output(), "1\r\n" + kPromptFrom7 + kErase + "\x1b[0m" + "2\r\n" +
                                       kPromptFrom7 + kErase + "\x1b[0m" + "3\r");
    EXPECT_EQ(fake::st.keys.size(), 1u);
}

TEST_F(OutputTest, NoAutomaticPauseBelowTwoRows) {
    // With one row the pause would come back while its own prompt is shown;
    // with none the caller has paging off.
    for (int8_t rows : {int8_t(1), int8_t(0), int8_t(-1)}) {
        prepare();
        ctx.screen_rows = rows;
        fake::type("k");
        std::string text = repeat("x\r\n", 300);
        sends(text);
        EXPECT_EQ(fake::take_output(), text) << int(rows);
        EXPECT_EQ(fake::st.keys.size(), 1u) << int(rows);
    }
}

// Without a height from the drop file the pause follows the terminal's rows,
// read at each line feed: a change while paused moves the next pause, and
// a screen that shrank below the count pauses at the next line.
TEST_F(OutputTest, RowsFromTheTerminalMoveThePause) {
    struct Case {
        int first, then;       // rows the terminal reports, then after the first pause
        int first_lines, then_lines;   // lines above each pause
    };
    const Case cases[] = {
        {10, 5, 9, 4},
        {0, 3, 23, 2},        // no size: 24
        {200, 6, 126, 5},     // taller than the count can hold
        {30, 0, 29, 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.then));
        prepare();
        ctx.rows_from_terminal = 1;
        fake::st.term_rows = c.first;
        fake::st.on_idle = nullptr;
        fake::type("ab");
        const std::string pause = kPromptFrom7 + kErase + "\x1b[0m";
        sends(lines(1, c.first_lines));
        EXPECT_EQ(fake::take_output(), lines(1, c.first_lines) + pause);
        fake::st.term_rows = c.then;
        sends(lines(1, c.then_lines));
        EXPECT_EQ(fake::take_output(), lines(1, c.then_lines) + pause);
        EXPECT_TRUE(fake::st.keys.empty());
    }
    // The count past a shrunk screen pauses at the next line feed.
    prepare();
    ctx.rows_from_terminal = 1;
    fake::st.term_rows = 30;
    fake::type("a");
    sends(lines(1, 20));
    fake::st.term_rows = 10;
    sends("x\r\n");
    EXPECT_EQ(fake::take_output(), lines(1, 20) + "x\r\n" + kPromptFrom7 + kErase + "\x1b[0m");
}

TEST_F(OutputTest, DropFileRowsIgnoreTheTerminal) {
    ctx.screen_rows = 5;
    fake::st.term_rows = 40;
    fake::type("a");
    sends(lines(1, 4));
    EXPECT_EQ(fake::take_output(), lines(1, 4) + kPromptFrom7 + kErase + "\x1b[0m");
    EXPECT_EQ(fake::st.rows_asked, 0);
}

TEST_F(OutputTest, FormFeedPausesOnlyOverTwoOrMoreLines) {
    for (uint8_t lc : {uint8_t(0), uint8_t(1)}) {
        sends("ab");
        ctx.line_counter = lc;
        ctx.at_top_of_screen = 0;
        emitchar('\f');
        EXPECT_EQ(fake::take_output(), "ab\f") << int(lc);
        EXPECT_EQ(ctx.line_counter, 0);
        EXPECT_EQ(ctx.line_capture_len, 0);
        EXPECT_EQ(ctx.at_top_of_screen, 1);
    }

    sends("ab");
    ctx.line_counter = 2;
    ctx.at_top_of_screen = 0;
    fake::type("k");
    emitchar('\f');
    // The form feed has gone out first; CR LF and the pause follow it.
    EXPECT_EQ(fake::take_output(), "ab\f\r\n" + kPromptFrom7 + kErase + "\x1b[0m");
    EXPECT_TRUE(fake::st.keys.empty());
    EXPECT_EQ(ctx.line_counter, 0);
    EXPECT_EQ(ctx.line_capture_len, 0);
    EXPECT_EQ(ctx.at_top_of_screen, 1);
}

TEST_F(OutputTest, LineFeedEndsTheCapturedLine) {
    ctx.at_top_of_screen = 1;
    ctx.line_counter = 3;
    sends("ab\r\n");
    EXPECT_EQ(ctx.line_counter, 4);
    EXPECT_EQ(ctx.line_capture_len, 0);
    EXPECT_EQ(ctx.at_top_of_screen, 0);
}

TEST_F(OutputTest, CaptureKeepsCrAndControlBytesAndDropsBackspaces) {
    emitchar('\b');
    EXPECT_EQ(ctx.line_capture_len, 0);

    ctx.line_counter = 4;
    rawstr("ab\a\x1b\rc");
    EXPECT_EQ(captured(), "ab\a\x1b\rc");
    EXPECT_EQ(ctx.line_counter, 4);

    rawstr("\b\b");
    EXPECT_EQ(captured(), "ab\a\x1b");
    EXPECT_EQ(fake::take_output(), "\bab\a\x1b\rc\b\b");
}

TEST_F(OutputTest, CaptureStartsAgainAfter512BytesKeepingTheStartAttribute) {
    ctx.current_attr = 0x03;
    rawstr(std::string(512, 'a').c_str());
    EXPECT_EQ(ctx.line_capture_len, 512);
    ctx.current_attr = 0x05;
    emitchar('b');
    EXPECT_EQ(ctx.line_capture_len, 1);
    EXPECT_EQ(ctx.line_capture[0], 'b');
    EXPECT_EQ(ctx.line_capture[1], 'a');
    EXPECT_EQ(ctx.line_start_attr, 0x03);

    emitchar('\n');
    emitchar('c');
    EXPECT_EQ(ctx.line_start_attr, 0x05);
}

TEST_F(OutputTest, EveryByteReachesTheCaller) {
    std::string all;
    for (int c = 1; c < 256; ++c)
        if (c != '\n' && c != '\f') all.push_back(char(c));
    rawstr(all.c_str());
    EXPECT_EQ(fake::take_output(), all);
}

}  // namespace
