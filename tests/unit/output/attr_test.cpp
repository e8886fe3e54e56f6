// Attribute changes rendered as ANSI, and the clear screen.
#include "fixture.h"

namespace {

struct AttrCase {
    uint8_t flags;
    TextAttr from;
    TextAttr to;
    const char* bytes;
    // The attribute tracked afterwards, which need not equal the one asked for. On monochrome 0x1E
    // keeps its intensity bit, 0x08, and becomes black on white, 0x70, so 0x78 is stored.
    TextAttr after;
};

// In these rows intensity and blink are switched off by ESC[0m, which leaves 0x07, and the rest is
// rebuilt from there: 0x8F to 0x0F resets, then sends intensity again. A target of 0x07 needs the
// reset alone. If neither bit has to go off, only the differing parts are sent, so 0x1E to 0x0E
// changes just the background.
const AttrCase kAttrCases[] = {
    {TERM_ANSI | TERM_COLOR, 0x07, 0x1E, "\x1b[1m\x1b[33m\x1b[44m", 0x1E},
    {TERM_ANSI | TERM_COLOR, 0x1E, 0x0E, "\x1b[40m", 0x0E},
    {TERM_ANSI | TERM_COLOR, 0x0C, 0x04, "\x1b[0m\x1b[31m", 0x04},
    {TERM_ANSI | TERM_COLOR, 0x8F, 0x0F, "\x1b[0m\x1b[1m", 0x0F},
    {TERM_ANSI | TERM_COLOR, 0x07, 0x00, "\x1b[30m", 0x00},
    {TERM_ANSI | TERM_COLOR, 0x1E, 0x07, "\x1b[0m", 0x07},
    {TERM_ANSI | TERM_COLOR, 0x04, 0x07, "\x1b[0m", 0x07},
    {TERM_ANSI | TERM_COLOR, 0x00, 0x07, "\x1b[0m", 0x07},   // the loader's first call
    {TERM_ANSI | TERM_COLOR, 0x1E, 0x1E, "", 0x1E},
    {TERM_ANSI | TERM_COLOR, 0x07, 0x07, "", 0x07},
    {TERM_ANSI | TERM_COLOR, 0x07, 0x87, "\x1b[5m", 0x87},
    {TERM_ANSI | TERM_COLOR, 0x07, 0xFF, "\x1b[5m\x1b[1m\x1b[47m", 0xFF},
    {TERM_ANSI | TERM_COLOR, 0x87, 0x0F, "\x1b[0m\x1b[1m", 0x0F},
    {TERM_ANSI | TERM_COLOR, 0x0F, 0x8F, "\x1b[5m", 0x8F},
    {TERM_ANSI | TERM_COLOR, 0x12, 0x21, "\x1b[34m\x1b[42m", 0x21},
    // Monochrome: colours become white, colour on colour black on white.
    {TERM_ANSI, 0x07, 0x1E, "\x1b[1m\x1b[30m\x1b[47m", 0x78},
    {TERM_ANSI, 0x07, 0x0C, "\x1b[1m", 0x0F},
    {TERM_ANSI, 0x07, 0x20, "\x1b[30m\x1b[47m", 0x70},
    {TERM_ANSI, 0x07, 0x81, "\x1b[5m", 0x87},
    // No ANSI: never a sequence, and the attribute stays where it was.
    {0, 0x00, 0x1E, "", 0x00},
    {TERM_COLOR, 0x00, 0x07, "", 0x00},
};

TEST_F(OutputTest, SetattrWritesTheShortestSequences) {
    for (const AttrCase& c : kAttrCases) {
        prepare();
        // Flags and attribute are set after prepare, which would overwrite them.
        ctx.term_flags = c.flags;
        ctx.current_attr = c.from;
        setattr(c.to);
        SCOPED_TRACE(testing::Message() << "flags " << int(c.flags) << " from 0x" << std::hex
                                        << int(c.from) << " to 0x" << int(c.to));
        EXPECT_EQ(fake::take_output(), c.bytes);
        EXPECT_EQ(ctx.current_attr, c.after);
    }
}

TEST_F(OutputTest, SetattrDoesNothingWhileAborting) {
    ctx.abort_flag = 1;
    setattr(0x1E);
    EXPECT_EQ(fake::take_output(), "");
    // The tracked attribute must stay at the fixture's 7, since the terminal was told of no
    // change.
    EXPECT_EQ(ctx.current_attr, 7);
}

// Colour sequences are captured along with the text, so the captured line holds its own colour
// changes. The start attribute stays at the value from before the first byte, 7, not the red set
// later.
TEST_F(OutputTest, SetattrSequencesAreCapturedWithTheLine) {
    sends("ab");
    setattr(0x0C);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ctx.line_capture), ctx.line_capture_len),
              "ab\x1b[1m\x1b[31m");
    EXPECT_EQ(ctx.line_start_attr, 7);
}

// ---- clearscreen ----------------------------------------------------------

TEST_F(OutputTest, ClearscreenPausesOverUnreadText) {
    ctx.line_counter = 5;
    // The key has to be queued before the call, because the fixture's on_idle throws when a wait
    // goes on too long.
    fake::type("x");
    clearscreen();
    EXPECT_EQ(fake::take_output(), "\r\n" + kPromptFrom7 + kErase + "\x1b[0m" + "\x1b[2J\x1b[H");
    EXPECT_TRUE(fake::st.keys.empty());
    EXPECT_EQ(ctx.line_counter, 0);
    EXPECT_EQ(ctx.at_top_of_screen, 1);
}

// A count of 0 or 1 does not pause, and neither does a count of 5 when the screen is already
// marked as at its top. No key is queued, so a pause would fail the test.
TEST_F(OutputTest, ClearscreenClearsAtOnceWhenNothingIsUnread) {
    struct {
        uint8_t line_counter, at_top;
    } cases[] = {{0, 0}, {1, 0}, {5, 1}};
    for (auto c : cases) {
        fake::st.out.clear();
        ctx.line_counter = c.line_counter;
        ctx.at_top_of_screen = c.at_top;
        clearscreen();
        SCOPED_TRACE(testing::Message() << "line_counter " << int(c.line_counter) << " at top "
                                        << int(c.at_top));
        EXPECT_EQ(fake::take_output(), "\x1b[2J\x1b[H");
        EXPECT_EQ(ctx.line_counter, 0);
        EXPECT_EQ(ctx.at_top_of_screen, 1);
    }
}

TEST_F(OutputTest, ClearscreenPausesAgainForLinesWrittenDuringThePause) {
    ctx.line_counter = 3;
    int idles = 0;
    // The line feed arrives during the first pause and must still be counted after it, which
    // brings a second pause. Here one new line is enough, and CR LF is not sent again. The second
    // wait adds no line, so the clear follows; a third wait throws rather than looping.
    fake::st.on_idle = [&] {
        ++idles;
        if (idles == 1) {
            emitchar('\n');   // something wrote a line while the caller read
            fake::type("a");
        } else if (idles == 2) {
            fake::type("b");
        } else {
            throw std::runtime_error("third pause");
        }
    };
    clearscreen();
    EXPECT_EQ(fake::take_output(), "\r\n" + kPromptFrom7 + "\n" + kErase + "\x1b[0m" +
                                       kPromptFrom7 + kErase + "\x1b[0m" + "\x1b[2J\x1b[H");
    EXPECT_EQ(idles, 2);
}

TEST_F(OutputTest, ClearscreenOnPlainTerminalSendsFormFeed) {
    plain();
    // One line is below the pause limit, so the form feed goes out alone.
    ctx.line_counter = 1;
    clearscreen();
    EXPECT_EQ(fake::take_output(), "\f");
    EXPECT_EQ(ctx.at_top_of_screen, 1);
    EXPECT_EQ(ctx.line_counter, 0);
}

TEST_F(OutputTest, ClearscreenWhileAborting) {
    ctx.abort_flag = 1;
    ctx.line_counter = 1;
    clearscreen();
    EXPECT_EQ(fake::take_output(), "");   // the ANSI clear goes through the silenced path
    EXPECT_EQ(ctx.at_top_of_screen, 1);
    EXPECT_EQ(ctx.line_counter, 0);

    plain();
    ctx.abort_flag = 1;
    // The first half left this at 1, so it is put back to 0 to show that the call sets it. Unlike
    // the ANSI clear, the plain form feed is sent even while aborting.
    ctx.at_top_of_screen = 0;
    clearscreen();
    EXPECT_EQ(fake::take_output(), "\f");
    EXPECT_EQ(ctx.at_top_of_screen, 1);
}

}  // namespace
