// The Ctrl-A code set, the string operations and the formatting helpers.
#include <cstring>

#include "fixture.h"

namespace {

// The attribute before a code, the code letter in upper case, and the attribute after it.
struct ColourCase {
    TextAttr from;
    char code;
    TextAttr to;
};

// Letters replace the low three bits and digits the background bits. Digits follow the ANSI colour
// order, not the attribute's: '1' is red, so 0x1F becomes 0x4F. '_' goes to 0x07 only if blink or
// a background is set, so 0x0E stays; '-' does so for intensity as well, so 0x0E becomes 0x07.
const ColourCase kColourCases[] = {
    {0x1F, 'K', 0x18}, {0x1F, 'B', 0x19}, {0x1F, 'G', 0x1A}, {0x1F, 'C', 0x1B},
    {0x1F, 'R', 0x1C}, {0x1F, 'M', 0x1D}, {0x1F, 'Y', 0x1E}, {0x1F, 'W', 0x1F},
    {0x1F, '0', 0x0F}, {0x1F, '1', 0x4F}, {0x1F, '2', 0x2F}, {0x1F, '3', 0x6F},
    {0x1F, '4', 0x1F}, {0x1F, '5', 0x5F}, {0x1F, '6', 0x3F}, {0x1F, '7', 0x7F},
    {0x9F, '1', 0xCF},   // blink survives a background change
    {0x8C, 'G', 0x8A},   // blink and intensity survive a foreground change
    {0x07, 'H', 0x0F}, {0x07, 'I', 0x87}, {0x1F, 'N', 0x07},
    {0x1F, '_', 0x07}, {0x1F, '-', 0x07},
    {0x0E, '_', 0x0E}, {0x0E, '-', 0x07},
    {0x87, '_', 0x07}, {0x08, '-', 0x07}, {0x06, '-', 0x06}, {0x06, '_', 0x06},
    {0x1F, '@', 0x1F}, {0x1F, 'X', 0x1F},   // codes outside the table do nothing
};

TEST_F(OutputTest, ColourCodesBuildOnTheCurrentAttribute) {
    for (const ColourCase& c : kColourCases) {
        for (bool lower : {false, true}) {
            prepare();
            ctx.current_attr = c.from;
            // Adding 32 turns an ASCII capital into its small letter. Digits and signs have no
            // other case and simply run twice.
            char code = lower && c.code >= 'A' && c.code <= 'Z' ? char(c.code + 32) : c.code;
            const char s[] = {'\x01', code, 'x', 0};
            sendstr(s);
            SCOPED_TRACE(testing::Message() << "from 0x" << std::hex << int(c.from) << " code "
                                            << code);
            EXPECT_EQ(ctx.current_attr, c.to);
            std::string out = fake::take_output();
            // This must be an ASSERT, because back() on an empty string is undefined. The final
            // 'x' shows that the code byte was swallowed and the text after it was not.
            ASSERT_FALSE(out.empty());
            EXPECT_EQ(out.back(), 'x');
        }
    }
}

// Codes are still consumed without ANSI, or their letters would appear in the text. The attribute
// stays 0.
TEST_F(OutputTest, ColourCodesDoNothingOnPlainTerminal) {
    plain();
    sends(coded("^A1^AR^AH^AI^AN^A_^A-ok"));
    EXPECT_EQ(fake::take_output(), "ok");
    EXPECT_EQ(ctx.current_attr, 0);
}

TEST_F(OutputTest, CharacterCodes) {
    struct {
        const char* in;
        // Literals such as "a\x01" "b" are split because a hex escape would otherwise take the 'b'
        // as another digit. Case matters for one code: ^AZ ends the string, while ^Az is dropped
        // and the text goes on. In ^A^Ax the second 0x01 is the code of the first, so 'x' is plain
        // text.
        const char* out;
    } cases[] = {
        {"a^A<b", "a\bb"},
        {"a^A[b", "a\rb"},
        {"a^A]b", "a\nb"},
        {"a^AAb", "a\x01" "b"},
        {"a^Aab", "a\x01" "b"},
        {"ab^AZcd", "ab"},
        {"ab^Azcd", "abcd"},
        {"ab^A", "ab"},
        {"^A@^A!^A^Ax", "x"},
    };
    for (auto c : cases) {
        fake::st.out.clear();
        sends(coded(c.in));
        EXPECT_EQ(fake::take_output(), c.out) << c.in;
    }
}

TEST_F(OutputTest, CursorRightCodes) {
    struct {
        // The distance is the code minus 0x7F: 0x85 moves 6 columns and 0xFF moves 128. Zero still
        // sends a sequence on ANSI, but no spaces on a plain terminal.
        uint8_t code;
        const char* ansi;
        size_t spaces;
    } cases[] = {{0x85, "\x1b[6C", 6}, {0x7F, "\x1b[0C", 0}, {0x80, "\x1b[1C", 1},
                 {0xFF, "\x1b[128C", 128}};
    for (auto c : cases) {
        const char s[] = {'\x01', char(c.code), 0};
        ctx.term_flags = TERM_ANSI | TERM_COLOR;
        sendstr(s);
        EXPECT_EQ(fake::take_output(), c.ansi) << int(c.code);
        ctx.term_flags = 0;
        sendstr(s);
        EXPECT_EQ(fake::take_output(), std::string(c.spaces, ' ')) << int(c.code);
    }
}

TEST_F(OutputTest, ClearToEndOfLine) {
    sends(coded("abc^A>"));
    EXPECT_EQ(fake::take_output(), "abc\x1b[K");

    // Without ANSI: blank up to column 79 from the tracked column, come back.
    plain();
    // The leading CR puts the tracked column back to 1, since it carries over between calls. After
    // "abc" it is 4, so columns 4 to 79 take 76 blanks, and as many backspaces return to 4.
    sends("\r" + coded("abc^A>"));
    EXPECT_EQ(fake::take_output(), "\rabc" + std::string(76, ' ') + std::string(76, '\b'));
    EXPECT_EQ(plat_console_column(), 4);

    // With 78 characters the column is 79, which leaves a single cell to blank.
    sends("\r" + std::string(78, 'x') + coded("^A>"));
    EXPECT_EQ(fake::take_output(), "\r" + std::string(78, 'x') + " \b");

    sends("\r" + std::string(79, 'x') + coded("^A>"));   // at column 80 nothing is written
    EXPECT_EQ(fake::take_output(), "\r" + std::string(79, 'x'));
}

TEST_F(OutputTest, ScreenCodes) {
    ctx.line_counter = 5;
    sends(coded("a^AQb"));
    EXPECT_EQ(ctx.line_counter, 0);
    EXPECT_EQ(fake::take_output(), "ab");

    // A count of 1 keeps the clear from pausing first.
    ctx.line_counter = 1;
    ctx.at_top_of_screen = 0;
    sends(coded("a^ALb"));
    EXPECT_EQ(fake::take_output(), "a\x1b[2J\x1b[Hb");
    EXPECT_EQ(ctx.at_top_of_screen, 1);

    fake::type("k");
    sends(coded("a^APb"));
    EXPECT_EQ(fake::take_output(), "a" + kPromptFrom7 + kErase + "\x1b[0m" + "b");
    EXPECT_TRUE(fake::st.keys.empty());
}

int syncs = 0;
// The marker is written from inside the running sendstr, so its place in the output shows when the
// hook ran.
void countsync() {
    ++syncs;
    rawstr("<sync>");
}

TEST_F(OutputTest, NodeSyncCode) {
    sends(coded("a^ASb"));   // nothing installed: nothing happens
    EXPECT_EQ(fake::take_output(), "ab");

    // The counter is a global that outlives a test, so it starts again here.
    syncs = 0;
    nodesync_hook = countsync;
    sends(coded("a^ASb^Asc"));
    EXPECT_EQ(syncs, 2);
    EXPECT_EQ(fake::take_output(), "a<sync>b<sync>c");
}

TEST_F(OutputTest, DelayCodesWaitTicks) {
    // The counts match those of the idle wait table for 100, 500 and 2000 ms. They are measured as
    // differences because the fake clock runs on between cases.
    struct {
        char code;
        uint32_t ticks;
    } cases[] = {{',', 2}, {';', 9}, {'.', 37}};
    for (auto c : cases) {
        uint32_t before = fake::st.ticks;
        const char s[] = {'a', '\x01', c.code, 'b', 0};
        sendstr(s);
        EXPECT_EQ(fake::st.ticks - before, c.ticks) << c.code;
        EXPECT_EQ(fake::take_output(), "ab");
    }
}

// ---- abort -----------------------------------------------------------------

TEST_F(OutputTest, AbortStopsSendstrButNotRawstr) {
    ctx.abort_flag = 1;
    sends("abc");
    sendf("%s", "def");
    rawstr("ghi");
    rawsendf("%d", 42);
    EXPECT_EQ(fake::take_output(), "ghi42");
}

// Pressing the key from the sync hook makes the break arrive in the middle of a string.
void breaksync() { fake::press_break(); }

TEST_F(OutputTest, BreakKeyStopsSendstrBeforeItsNextByte) {
    // The handler must be in place before the hook presses the key, as it is what sets the abort
    // flag. The 'c' right after the code is already held back.
    plat_set_break_handler(onbreak);
    nodesync_hook = breaksync;
    sends(coded("ab^AScd"));
    EXPECT_EQ(fake::take_output(), "ab");
    EXPECT_NE(ctx.abort_flag, 0);
}

TEST_F(OutputTest, CtrlCAtAPauseStopsSendstrButRawstrRunsOn) {
    // Three rows page after the second line feed, so "3" is the first text behind the prompt.
    ctx.screen_rows = 3;
    fake::key(0x03, 0x2E);
    sends("1\r\n2\r\n3\r\n4");
    EXPECT_EQ(fake::take_output(), "1\r\n2\r\n" + kPromptFrom7);   // prompt stays up

    // The abort, the line count and the attribute are put back, so that the second run pauses at
    // the same place with a prompt that again starts from attribute 7.
    ctx.abort_flag = 0;
    ctx.line_counter = 0;
    ctx.current_attr = 7;
    fake::key(0x03, 0x2E);
    rawstr("1\r\n2\r\n3\r\n4");
    EXPECT_EQ(fake::take_output(), "1\r\n2\r\n" + kPromptFrom7 + "3\r\n4");
    EXPECT_NE(ctx.abort_flag, 0);
}

TEST_F(OutputTest, OnbreakSetsAbortAndLetsTheProgramGoOn) {
    EXPECT_NE(onbreak(), 0);
    EXPECT_EQ(ctx.abort_flag, 1);
}

// ---- formatted output --------------------------------------------------------

TEST_F(OutputTest, FormattedTextIsCutAt1023Bytes) {
    std::string big(3000, 'x');
    sendf("%s", big.c_str());
    EXPECT_EQ(fake::take_output(), std::string(1023, 'x'));
    // The limit applies to the whole formatted result, so the '!' falls beyond it and is lost.
    rawsendf("%s!", big.c_str());
    EXPECT_EQ(fake::take_output(), std::string(1023, 'x'));

    std::string fits(1023, 'y');
    sendf("%s", fits.c_str());
    EXPECT_EQ(fake::take_output(), fits);
}

// Arguments are never read as a format again. sendf then looks for codes in the finished text, so
// a code inside an argument takes effect, while rawsendf passes the 0x01 on as it is.
TEST_F(OutputTest, ArgumentsAreShownLiterallyButTheirCodesAct) {
    sendf("[%s]", "100% %d %s %n");
    EXPECT_EQ(fake::take_output(), "[100% %d %s %n]");
    rawsendf("[%s]", "50%% \x01R");
    EXPECT_EQ(fake::take_output(), "[50%% \x01R]");
    sendf("%s!", coded("^ARred").c_str());
    EXPECT_EQ(fake::take_output(), "\x1b[31mred!");
}

// ---- vislen, centerstr, hotkeystr, commanum ------------------------------------

TEST_F(OutputTest, Vislen) {
    struct {
        std::string s;
        // A code and its letter count as nothing, as do CR, LF and form feed, but other control
        // bytes count one each: ESC[1mAB gives 6. A cursor-right code also counts as nothing,
        // although it moves the cursor.
        uint16_t len;
    } cases[] = {
        {coded("^A_^Ar^Ah[Hit a key] "), 12},
        {"\r\n", 0},
        {"\f", 0},
        {"\x1b[1mAB", 6},
        {"\a\b\t", 3},
        {"\x7F\x80\xFF", 3},
        {coded("^A"), 0},
        {coded("ab^A"), 2},
        {"\x01\x85x", 1},
        {coded("^A^Ax"), 1},
        {"", 0},
    };
    for (auto& c : cases) EXPECT_EQ(vislen(c.s.c_str()), c.len) << testing::PrintToString(c.s);
}

TEST_F(OutputTest, Centerstr) {
    struct {
        std::string s;
        // The padding is (80 - visible length) / 2, rounded down: 3 characters give 77 / 2 = 38
        // spaces and 79 give none. Text longer than 80 goes out unpadded and uncut.
        std::string out;
    } cases[] = {
        {std::string(79, 'x'), std::string(79, 'x')},
        {std::string(78, 'x'), " " + std::string(78, 'x')},
        {"", std::string(40, ' ')},
        {"abc", std::string(38, ' ') + "abc"},
        {std::string(80, 'x'), std::string(80, 'x')},
        {std::string(81, 'x'), std::string(81, 'x')},
        {std::string(200, 'x'), std::string(200, 'x')},
        {coded("^ARab"), std::string(39, ' ') + "\x1b[31mab"},   // codes take no room
    };
    for (auto& c : cases) {
        ctx.current_attr = 7;
        centerstr(c.s.c_str());
        EXPECT_EQ(fake::take_output(), c.out) << c.s.size();
    }

    // Only the text is silenced by an abort; the padding is still written.
    ctx.abort_flag = 1;
    centerstr("abc");
    EXPECT_EQ(fake::take_output(), std::string(38, ' '));
}

TEST_F(OutputTest, HotkeystrOnAnsi) {
    hotkeystr("~Quit");
    // The text is green and the key bright white. Going back to green drops the intensity, which
    // takes a reset before the 32.
    EXPECT_EQ(fake::take_output(),
              "\x1b[32m" "\x1b[1m\x1b[37m" "Q" "\x1b[0m\x1b[32m" "uit" "\x1b[0m");
    EXPECT_EQ(ctx.current_attr, 7);

    // A tilde with no character after it is ordinary text.
    hotkeystr("Quit~");
    EXPECT_EQ(fake::take_output(), "\x1b[32mQuit~\x1b[0m");

    hotkeystr("a\x01R");   // codes are not read here
    EXPECT_EQ(fake::take_output(), "\x1b[32ma\x01R\x1b[0m");
}

TEST_F(OutputTest, HotkeystrOnPlainTerminal) {
    plain();
    hotkeystr("~Quit, ~Next~");
    EXPECT_EQ(fake::take_output(), "(Q)uit, (N)ext~");
    EXPECT_EQ(ctx.current_attr, 0);

    ctx.abort_flag = 1;   // the menu text is written all the same
    hotkeystr("~Quit");
    EXPECT_EQ(fake::take_output(), "(Q)uit");
}

TEST_F(OutputTest, Commanum) {
    struct {
        uint32_t v;
        const char* s;
    } cases[] = {{0, "0"},           {7, "7"},
                 {999, "999"},       {1000, "1,000"},
                 {12345, "12,345"},  {999999, "999,999"},
                 {1000000, "1,000,000"}, {1234567, "1,234,567"},
                 {4294967295u, "4,294,967,295"}};
    for (auto c : cases) {
        // The largest value takes 13 characters with its commas, and the terminator makes 14.
        char out[14];
        // The filler keeps a zero that happened to be in the buffer from passing as the
        // terminator.
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(commanum(c.v, out), out);
        EXPECT_STREQ(out, c.s);
    }
}

}  // namespace
