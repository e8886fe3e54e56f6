// The line editor: keys in, bytes out, the line and the result; word wrap
// across calls; buffer bounds; the code filter.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kit/context/context.h"
#include "kit/input/input.h"
#include "kit/output/output.h"
#include "platform/platform.h"
#include "tests/fake/fake_platform.h"
#include "tests/support/exitstatus.h"
#include "tests/support/freshcall.h"
#include "tests/support/inchild.h"

using fake::st;

namespace {

const std::string E = "\x1b";
// n must not be negative: the cast would turn it into a huge size and the string constructor would
// throw.
std::string sp(int n) { return std::string(static_cast<size_t>(n), ' '); }
std::string rep(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += s;
    return r;
}
// Step back, blank, step back: one character leaves the end of the line and the cursor stays where
// it stood, so rep(ERASE, 3) takes three characters away.
const std::string ERASE = "\b \b";

// The byte is a capital Z. A stray write of that same letter past the buffer would go unnoticed,
// so key scripts and initial texts for edit() should not contain it.
constexpr char GUARD = '\x5A';

// What one call gave back. The buffer member holds the text up to the first 0 byte, or the full
// size when no 0 was found inside the buffer.
struct Result {
    std::string out;
    int result;
    std::string buffer;
};

// Tests choose the terminal, then hand a complete key script to edit(), which queues it, runs the
// editor on a guarded buffer and collects bytes, line and result. The terminal and the context are
// global, so anything set in ctx must be set after SetUp and before edit().
class Editor : public ::testing::Test {
protected:
    void SetUp() override {
        // Started on a colour terminal (attribute 7); each test picks its own.
        support::startcall({TERM_ANSI | TERM_COLOR, 0, 10, 65535});
    }
    // The hook is global. Left in place it would answer a Ctrl-P typed in a later test, after the
    // test that set it is over.
    void TearDown() override { hook_sendnodemsg = nullptr; }

    // Both flags go together here: a terminal is either ANSI with colour or plain, with no flags
    // at all.
    static void terminal(bool ansi) { ctx.term_flags = ansi ? (TERM_ANSI | TERM_COLOR) : 0; }

    // One call with a buffer of exactly size bytes followed by guard bytes
    // that must survive.
    static Result edit(int16_t max, InputMode mode, const std::string& keys, const std::string& initial = "",
                       size_t size = 256) {
        // The whole vector starts as guard bytes, the part inside the buffer too. The editor
        // therefore finds no helpful zeros behind the initial text and has to end the line itself.
        std::vector<char> buf(size + 32, GUARD);
        // Copies the closing 0 as well, so initial must be shorter than size; a longer one would
        // overwrite guards before the editor even starts. The text "keep" with a max of 4 just
        // fits into 5 bytes.
        std::memcpy(buf.data(), initial.c_str(), initial.size() + 1);
        // Keys are added behind those already queued, so a test can put special keys in front with
        // fake::key before it calls edit().
        fake::type(keys);
        Result r;
        // Any way out other than a plain return means the editor wanted more keys than the script
        // had. The result is then set to -99, which no case expects, so the later checks fail as
        // well.
        if (support::exitstatus([&] { r.result = editline(buf.data(), max, mode); }) != support::RETURNED) {
            ADD_FAILURE() << "the editor was still waiting when the keys ran out";
            r.result = -99;
        }
        // Looks at the 32 bytes behind the buffer and stops at the first changed one, so that a
        // long overrun is reported once and not byte by byte.
        for (size_t i = size; i < buf.size(); i++) {
            if (buf[i] != GUARD) {
                ADD_FAILURE() << "byte " << i << " past a buffer of " << size << " was written";
                break;
            }
        }
        // strnlen stops at size, so a line left without its 0 comes back as size characters
        // instead of running on into the guards.
        r.buffer.assign(buf.data(), strnlen(buf.data(), size));
        // Takes everything written since the last take, not just the editor's bytes. A test that
        // writes a prompt first has to take that output away before the call.
        r.out = fake::take_output();
        // Keys left in the queue mean the editor ended the line too early, which the bytes and the
        // line alone might not show.
        EXPECT_TRUE(st.keys.empty()) << "keys left over";
        return r;
    }
};

struct Case {
    const char* name;
    bool ansi;
    InputMode mode;
    // Also sizes the buffer: max + 1 bytes without IN_CODES, so the first byte too many hits a
    // guard, and 256 with it.
    int16_t max;
    std::string initial;
    std::string keys;
    // The exact bytes, cursor moves included. The insert rows pin the blinking mark this way: from
    // column 0 the cursor goes 80 to the right, from column 3 it goes 77 and from column 1 it goes
    // 79, then returns to its saved place.
    std::string out;
    std::string line;
    // Not always the length of line: when a code is filtered out at the end, the result still
    // counts its two places, as in the row that gives "x" with 3. After Ctrl-C it is 0 while the
    // old text stays in the buffer.
    int result;
};

// ---- One call: keys, bytes, line, result --------------------------------------

TEST_F(Editor, KeyTable) {
    const std::string A = "\x01";
    // Control codes for the cursor keys. They are the same codes that pollkey gives for the local
    // Home, End, Right, Left and Ins keys, so a typed string can stand for them.
    const std::string home = "\x02", end = "\x05", right = "\x06", left = "\x1d", ins = "\x1f";
    // A default is shown in blue on white and followed by a reset. The first key then decides: a
    // letter or space erases it, while Enter or Tab steps back and writes it again in the normal
    // colour.
    const std::string deflt = E + "[34m" + E + "[47mabc" + E + "[0m";
    // Some rows rest on sums. A tab goes to the next multiple of 4: from 5 to 8 is 3 blanks, and
    // from 68 it would reach 72 but is cut at 70. Ctrl-V centres with half of the free width,
    // rounded down: "abc" in 70 gets (70 - 3) / 2 = 33 blanks, a result of 36, and the line ends
    // without Enter. On a plain terminal Ctrl-R writes the 3 characters again, then 75 blanks up
    // to column 78, and steps back by 75.
    const Case cases[] = {
        {"field on ANSI", true, IN_FIELD, 70, "", "hi\r",
         E + "[1m" + E + "[44m" + sp(70) + E + "[70D" + "hi" + E + "[0m\r\n", "hi", 2},
        {"default replaced", true, IN_EDIT | IN_DEFAULT, 10, "abc", "x\r", deflt + rep(ERASE, 3) + "x\r\n", "x", 1},
        {"default accepted", true, IN_EDIT | IN_DEFAULT, 10, "abc", "\r", deflt + "\b\b\babc\r\n", "abc", 3},
        {"default emptied by space", true, IN_EDIT | IN_DEFAULT, 10, "abc", " q\r", deflt + rep(ERASE, 3) + "q\r\n",
         "q", 1},
        {"default kept by tab", true, IN_EDIT | IN_DEFAULT, 10, "abc", "\td\r", deflt + "\b\b\babcd\r\n", "abcd", 4},
        {"edit clears the rest of the line", true, IN_EDIT, 10, "ab", "c\r", "ab" + E + "[Kc\r\n", "abc", 3},

        {"tab at 0", true, 0, 10, "", "\t\r", sp(4) + "\r\n", sp(4), 4},
        {"tab at 5", true, 0, 10, "", "abcde\t\r", "abcde" + sp(3) + "\r\n", "abcde" + sp(3), 8},
        {"tab at 68 of 70", true, 0, 70, "", std::string(68, 'x') + "\tz\r", std::string(68, 'x') + sp(2) + "\r\n",
         std::string(68, 'x') + sp(2), 70},

        {"Ctrl-V centres", true, 0, 70, "", "abc\x16", "abc\b\b\b" + sp(33) + "abc\r\n", sp(33) + "abc", 36},
        {"Ctrl-V in a field resets the colour", true, IN_FIELD, 10, "", "ab\x16",
         E + "[1m" + E + "[44m" + sp(10) + E + "[10D" + "ab\b\b" + sp(4) + "ab" + E + "[0m\r\n", sp(4) + "ab", 6},

        {"code kept", true, IN_CODES, 10, "", A + "rx\r", A + "rx\b\b\b" + E + "[31mx" + E + "[K\r\n", A + "rx", 3},
        {"code removed, result counts it", true, IN_CODES, 10, "", A + "sx\r", A + "sx\b\b\bx  " + E + "[K\r\n", "x",
         3},
        {"Ctrl-A needs three places", true, IN_CODES, 5, "", "abc" + A + "r\r", "abcr\r\n", "abcr", 4},
        {"Ctrl-A without codes", true, 0, 10, "", A + "r\r", "r\r\n", "r", 1},
        {"bell with codes", true, IN_CODES, 10, "", "a\x07\r", "a\x07\r\n", "a\x07", 2},
        {"bell without codes", true, 0, 10, "", "a\x07\r", "a\r\n", "a", 1},

        {"capitals from upper case", true, IN_CAPWORDS, 30, "", "JOHN O'BRIEN-SMITH\r", "John O'brien-Smith\r\n",
         "John O'brien-Smith", 18},
        {"capitals from lower case", true, IN_CAPWORDS, 30, "", "john o'brien-smith\r", "John O'brien-Smith\r\n",
         "John O'brien-Smith", 18},

        {"remote Up does nothing, remote Left moves", true, 0, 10, "", "ab" + E + "[A" + E + "[Dx\r",
         "ab" + E + "[Dx\r\n", "ax", 2},
        {"remote Right at the end does nothing", true, 0, 10, "", "ab" + E + "[C\r", "ab\r\n", "ab", 2},
        {"Esc [ 2 ~ types the tilde", true, 0, 10, "", "a" + E + "[2~\r", "a~\r\n", "a~", 2},
        {"Esc [ 1 ; 5 C is skipped", true, 0, 10, "", "a" + E + "[1;5C\r", "a\r\n", "a", 1},
        {"Esc [ 1 ; 5 C does not move", true, 0, 10, "", "ab" + E + "[D" + E + "[1;5Cx\r", "ab" + E + "[Dx\r\n",
         "ax", 2},
        {"Esc then a letter types it", true, 0, 10, "", "a" + E + "b\r", "ab\r\n", "ab", 2},

        {"plain terminal ignores the ANSI keys", false, 0, 10, "",
         "abc" + home + end + right + "\x0e\x1c" + left + "\x19" + E + ins + "\r", "abc\r\n", "abc", 3},
        {"plain Ctrl-R pads to column 78", false, 0, 10, "", "abc\x12\r",
         "abc\b\b\babc" + sp(75) + std::string(75, '\b') + "\r\n", "abc", 3},
        {"ANSI Ctrl-R inside the line", true, 0, 10, "", "abc" + left + "\x12\r",
         "abc" + E + "[D\b\babc" + E + "[K" + E + "[1D\r\n", "abc", 3},

        {"Home, End, Right, Left", true, 0, 10, "", "abcd" + home + right + end + left + "X\r",
         "abcd" + E + "[4D" + E + "[C" + E + "[3C" + E + "[DX\r\n", "abcX", 4},
        {"word right and left", true, 0, 20, "", "ab cd ef" + home + "\x0e\x0e\x1c" + "X\r",
         "ab cd ef" + E + "[8D" + E + "[3C" + E + "[3C" + E + "[3DX\r\n", "ab Xd ef", 8},
        {"Ctrl-Y cuts at the cursor", true, 0, 10, "", "abcd" + left + left + "\x19\r",
         "abcd" + E + "[D" + E + "[D" + E + "[s" + E + "[K" + E + "[u\r\n", "ab", 2},

        {"insert on a full line loses the last character", true, 0, 5, "", "abcde" + home + ins + "X\r",
         "abcde" + E + "[5D" + E + "[s" + E + "[80C" + E + "[5m" + E + "[1m\xB0" + E + "[0m" + E + "[u" +
             "aabcd" + E + "[5DX" + "\bXabcd" + E + "[K" + E + "[4D\r\n",
         "Xabcd", 5},
        {"insert into the last place goes off", true, 0, 5, "", "abcd" + left + ins + "XY\r",
         "abcd" + E + "[D" + E + "[s" + E + "[77C" + E + "[5m" + E + "[1m\xB0" + E + "[0m" + E + "[u" + "dd" +
             E + "[2DX" + "d" + E + "[1D" + "  \b\bY\r\n",
         "abcXY", 5},
        {"Ins again switches insert off", true, 0, 10, "", "ab" + left + ins + ins + "X\r",
         "ab" + E + "[D" + E + "[s" + E + "[79C" + E + "[5m" + E + "[1m\xB0" + E + "[0m" + E + "[u" + "\bab" + E +
             "[K" + E + "[1DX\r\n",
         "aX", 2},
        {"Ins at the end does nothing", true, 0, 10, "", "ab" + ins + "c\r", "abc\r\n", "abc", 3},

        {"backspace at the end", true, 0, 10, "", "abc\b\r", "abc" + ERASE + "\r\n", "ab", 2},
        {"backspace inside", true, 0, 10, "", "abcd" + left + left + "\b\r",
         "abcd" + E + "[D" + E + "[D\bcd " + E + "[3D\r\n", "acd", 3},
        {"backspace at the start does nothing", true, 0, 10, "", "ab" + home + "\b\r", "ab" + E + "[2D\r\n", "ab",
         2},
        {"Del", true, 0, 10, "", "abcd" + home + "\x7f\r", "abcd" + E + "[4Dbcd " + E + "[4D\r\n", "bcd", 3},
        {"Del at the end does nothing", true, 0, 10, "", "ab\x7f\r", "ab\r\n", "ab", 2},
        {"Ctrl-D deletes the word and its spaces", true, 0, 10, "", "one two" + home + "\x04\r",
         "one two" + E + "[7D" + sp(4) + E + "[4Dtwo" + sp(4) + E + "[7D\r\n", "two", 3},
        {"Ctrl-W at the end", true, 0, 10, "", "one two\x17\r", "one two" + rep(ERASE, 3) + "\r\n", "one ", 4},
        {"Ctrl-W over spaces then the word", true, 0, 10, "", "one  \x17\r", "one  " + rep(ERASE, 5) + "\r\n", "",
         0},
        {"Ctrl-W inside", true, 0, 10, "", "one two" + left + "\x17\r", "one two" + E + "[D\b\bo  " + E + "[3D\r\n",
         "one o", 5},
        {"Ctrl-X", true, 0, 10, "", "abc" + left + "\x18z\r", "abc" + E + "[D " + rep(ERASE, 3) + "z\r\n", "z", 1},
        {"plain Ctrl-W and Ctrl-X", false, 0, 10, "", "ab cd\x17\x18x\r", "ab cd" + rep(ERASE, 2) + rep(ERASE, 3) +
                                                                                  "x\r\n",
         "x", 1},
        {"other control codes are ignored", true, 0, 10, "", "a\x0b\x0c\x1a" "b\r", "ab\r\n", "ab",
         2},
        {"full line ignores more keys", true, 0, 3, "", "abcd\r", "abc\r\n", "abc", 3},

        {"empty quit after backspace", true, IN_EMPTYQUIT, 10, "keep", "\b", "", "keep", 0},
        {"empty quit once the line empties", true, IN_EMPTYQUIT, 10, "keep", "a\b", "a" + ERASE, "keep", 0},
        {"no CR LF", true, IN_NOCRLF, 10, "", "ab\r", "ab", "ab", 2},

        {"Ctrl-C aborts", true, 0, 10, "keep", "ab\x03", "ab\r\n", "keep", 0},
        {"Ctrl-C with codes writes no LF", true, IN_CODES, 10, "keep", "ab\x03", "ab\r", "keep", 0},
        {"Ctrl-C in a field", true, IN_FIELD, 4, "keep", "a\x03",
         E + "[1m" + E + "[44m" + sp(4) + E + "[4D" + "a\r\n", "keep", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The test framework ran SetUp once for the whole table, so each row renews the context by
        // hand; otherwise a row would inherit what the one before left in ctx. terminal() has to
        // follow SetUp, which turns the colour flags on.
        support::freshcall();
        SetUp();
        terminal(c.ansi);
        // Codes take bytes but no columns, so a line with IN_CODES can outgrow max and gets 256
        // bytes. The other rows get the tightest buffer the editor may assume: max characters and
        // the 0.
        Result r = edit(c.max, c.mode, c.keys, c.initial, (c.mode & IN_CODES) ? 256 : size_t(c.max) + 1);
        // PrintToString escapes control bytes, so a failure shows the ESC sequences as text and
        // does not recolour the terminal that runs the tests.
        EXPECT_EQ(testing::PrintToString(r.out), testing::PrintToString(c.out));
        EXPECT_EQ(r.buffer, c.line);
        EXPECT_EQ(r.result, c.result);
    }
}

TEST_F(Editor, FieldLeavesNormalAttributeAfterEnter) {
    terminal(true);
    edit(70, IN_FIELD, "x\r", "", 71);
    // The reset sent at Enter must also be recorded in ctx. If the field's attribute stayed there,
    // later colour changes would be worked out from a colour the terminal no longer shows.
    EXPECT_EQ(ctx.current_attr, 7);
}

TEST_F(Editor, LocalUpKeyIsIgnored) {
    terminal(true);
    fake::type("a");
    // Character 0 with a scan code is an extended key. Up reaches the editor as 0x1E, the code
    // that opens a pop-up when it is typed; here it must neither move, print nor open anything.
    fake::key(0, 0x48);
    Result r = edit(10, 0, "b\r");
    EXPECT_EQ(r.out, "ab\r\n");
    EXPECT_EQ(r.buffer, "ab");
}

TEST_F(Editor, CarriedAndInitialTextAreCutToMax) {
    terminal(false);
    // Puts the carry where a wrapped call would have left it. The 5 carried letters come first and
    // leave one of 6 places, so just the "a" of the initial "abc" fits. The carry must be empty
    // afterwards, or the next line would get it again.
    std::snprintf(ctx.wrap_carry, sizeof ctx.wrap_carry, "hello");
    Result r = edit(6, IN_EDIT, "\r", "abc", 7);
    EXPECT_EQ(r.out, "helloa\r\n");
    EXPECT_EQ(r.buffer, "helloa");
    EXPECT_EQ(r.result, 6);
    EXPECT_STREQ(ctx.wrap_carry, "");
}

TEST_F(Editor, PlainRedrawBehindAPromptStopsBeforeTheLastColumn) {
    // The field starts at column 7; blanking to its column 78 would wrap.
    terminal(false);
    // The prompt takes 6 columns and "abc" 3 more; 70 blanks then end at column 79 and leave the
    // last one free. Without a prompt the same key writes 75 blanks.
    rawstr("Text: ");
    fake::take_output();
    Result r = edit(20, 0, "abc\x12\r");
    EXPECT_EQ(r.out, "abc\b\b\babc" + sp(70) + std::string(70, '\b') + "\r\n");
    EXPECT_EQ(r.buffer, "abc");
}

TEST_F(Editor, FieldIsNotDrawnOnAPlainTerminal) {
    terminal(false);
    Result r = edit(70, IN_FIELD, "x\r", "", 71);
    EXPECT_EQ(r.out, "x\r\n");
}

// ---- Word wrap: one line into the next call ------------------------------------

TEST_F(Editor, WrapCarriesThePartialWord) {
    terminal(true);
    // The tenth key fills the line and the "d" does not fit. The editor goes back to the space at
    // place 5, erases the space and "worl", which makes 5 erasures, and carries "worl" plus the
    // new "d".
    Result r = edit(10, IN_WRAP, "hello world");
    EXPECT_EQ(r.result, 5);
    EXPECT_EQ(r.buffer, "hello");
    EXPECT_EQ(r.out, "hello worl" + rep(ERASE, 5) + "\r\n");
    EXPECT_STREQ(ctx.wrap_carry, "world");
    // The next line starts with the word, cursor after it.
    r = edit(10, IN_WRAP, "!\r");
    EXPECT_EQ(r.out, "world!\r\n");
    EXPECT_EQ(r.buffer, "world!");
    EXPECT_EQ(r.result, 6);
    EXPECT_STREQ(ctx.wrap_carry, "");
}

TEST_F(Editor, WrapWithoutASpaceCarriesTheKey) {
    terminal(true);
    // With no space to break at, the full line stays as it is and just the eleventh key is carried
    // over.
    Result r = edit(10, IN_WRAP, "abcdefghijk");
    EXPECT_EQ(r.result, 10);
    EXPECT_EQ(r.buffer, "abcdefghij");
    EXPECT_EQ(r.out, "abcdefghij\r\n");
    EXPECT_STREQ(ctx.wrap_carry, "k");
    r = edit(10, IN_WRAP, "\r");
    EXPECT_EQ(r.out, "k\r\n");
    EXPECT_EQ(r.buffer, "k");
}

TEST_F(Editor, WrapOnASpaceEndsTheLine) {
    terminal(true);
    // The space that does not fit serves as the line break itself: it is neither stored nor
    // carried, so the next line starts empty.
    Result r = edit(10, IN_WRAP, "abcdefghij ");
    EXPECT_EQ(r.result, 10);
    EXPECT_EQ(r.buffer, "abcdefghij");
    EXPECT_STREQ(ctx.wrap_carry, "");
    r = edit(10, IN_WRAP, "\r");
    EXPECT_EQ(r.out, "\r\n");
    EXPECT_EQ(r.result, 0);
}

TEST_F(Editor, WrapWithASpaceEarlyInTheLineKeepsTheLine) {
    terminal(true);
    // The space stands at place 2, and moving "cdefghi" down would leave a very short line. The
    // editor treats it like a line without a space and carries the "j" alone. In the "hello world"
    // test a space at place 5 is far enough in.
    Result r = edit(10, IN_WRAP, "ab cdefghij");
    EXPECT_EQ(r.result, 10);
    EXPECT_EQ(r.buffer, "ab cdefghi");
    EXPECT_STREQ(ctx.wrap_carry, "j");
}

TEST_F(Editor, WrapWritesCrLfEvenUnderNoCrLf) {
    terminal(true);
    Result r = edit(4, IN_WRAP | IN_NOCRLF, "abcde");
    EXPECT_EQ(r.out, "abcd\r\n");
}

TEST_F(Editor, WrapInInsertModeIsAFullLine) {
    // Insert mode at the end of a full line: the key is ignored, no wrap.
    terminal(true);
    // Ins does nothing at the end of the line, so the cursor first steps left, then insert goes
    // on, and Right brings it back to the end before the "x".
    Result r = edit(4, IN_WRAP, "abcd\x1d\x1f\x06x\r");
    EXPECT_EQ(r.buffer, "abcd");
    EXPECT_STREQ(ctx.wrap_carry, "");
}

// ---- Bounds --------------------------------------------------------------------

TEST_F(Editor, MaxIsClampedIntoOneToEighty) {
    terminal(true);
    struct Clamp {
        int16_t max;
        size_t size;   // the buffer the clamped max needs
        int keep;
    };
    // 0 and -5 become 1, and 200 becomes 80. Each buffer is one byte larger than the clamped max,
    // so an editor that used the raw value would run into the guards.
    for (const Clamp& c : {Clamp{0, 2, 1}, Clamp{-5, 2, 1}, Clamp{200, 81, 80}}) {
        SCOPED_TRACE(c.max);
        Result r = edit(c.max, 0, std::string(90, 'x') + "\r", "", c.size);
        EXPECT_EQ(r.result, c.keep);
        EXPECT_EQ(r.buffer, std::string(size_t(c.keep), 'x'));
    }
    // The field is drawn at the clamped width too.
    Result r = edit(200, IN_FIELD, "\r", "", 81);
    EXPECT_EQ(r.out, E + "[1m" + E + "[44m" + sp(80) + E + "[80D" + E + "[0m\r\n");
}

TEST_F(Editor, CentringALineWithCodesStaysInsideTheBuffer) {
    // Codes from the initial text take places but no columns; without
    // IN_CODES the buffer is only max + 1 bytes.
    terminal(true);
    // Two codes and six digits: 10 bytes but 6 columns. Centring in 10 columns would ask for 2
    // blanks, 13 bytes with the 0, and the buffer has 11; so the text must come back without
    // padding.
    const std::string text = "\x01r\x01h123456";
    Result r = edit(10, IN_EDIT, "\x16", text, 11);
    EXPECT_EQ(r.result, 10);
    EXPECT_EQ(r.buffer, text);
    // With IN_CODES the line may grow to max + padding.
    const std::string codes = rep("\x01r", 40);
    r = edit(80, IN_EDIT | IN_CODES, "\x16", codes, 256);
    // 40 codes fill 80 places and no column, so half of the 80 free columns, 40 blanks, goes in
    // front: 40 + 80 = 120.
    EXPECT_EQ(r.result, 120);
    EXPECT_EQ(r.buffer, sp(40) + codes);
}

TEST_F(Editor, EditTextIsReadOnlyUpToTheField) {
    // An initial text that is not terminated inside the buffer.
    terminal(false);
    // Calls editline directly because edit() would end the initial text with a 0. The odd "r" in
    // the sixth byte would show up in the line if more than max bytes were read; afterwards the
    // closing 0 stands in its place.
    std::vector<char> buf(6, 'q');
    buf[5] = 'r';
    fake::type("\r");
    // max 5: the buffer is 6 bytes and holds no 0.
    EXPECT_EQ(editline(buf.data(), 5, IN_EDIT), 5);
    EXPECT_EQ(std::string(buf.data(), 5), "qqqqq");
    EXPECT_EQ(buf[5], '\0');
}

// ---- Calls inside calls, and the key wait --------------------------------------

TEST_F(Editor, APopupEditorInsideTheEditorLeavesItsLineAlone) {
    terminal(true);
    // Static, so the hook below can reach it without a capture. It is cleared because it keeps its
    // text if the test runs more than once in a process.
    static std::string inner;
    inner.clear();
    hook_sendnodemsg = [](int) {
        char buf[11] = "";
        editline(buf, 10, 0);
        inner = buf;
    };
    // Ctrl-P interrupts after "ab". The inner editor uses "zz" and the first Enter, then the outer
    // one goes on with "c" and the second Enter.
    Result r = edit(10, 0, "ab\x10zz\rc\r");
    EXPECT_EQ(inner, "zz");
    EXPECT_EQ(r.buffer, "abc");
    EXPECT_EQ(r.result, 3);
}

TEST_F(Editor, KeyWaitGivesTheProcessorAway) {
    // A wait that never idles would spin here for ever; the child is
    // stopped by its alarm then and reports nothing.
    const std::string report = support::inchild([this] {
        alarm(20);
        support::freshcall();
        SetUp();
        terminal(true);
        fake::st.on_idle = [] {
            // The keys arrive at the third idle pass, which the equality picks out once. The count
            // must still be 3 at the end: after that, keys are waiting and the editor has no
            // reason to idle.
            if (fake::st.releases == 3) fake::type("ok\r");
        };
        char buf[11] = "";
        const int16_t n = editline(buf, 10, IN_FIELD);
        return std::to_string(n) + "|" + buf + "|" + std::to_string(fake::st.releases);
    });
    ASSERT_NE(report, "") << "the editor's key wait did not idle";
    EXPECT_EQ(report, "2|ok|3");
}

// ---- The code filter -----------------------------------------------------------

TEST(StripCodes, Table) {
    struct Strip {
        std::string in;
        std::string out;
        // Counts every code found, kept or removed. The row with R, a comma and h gives 3 although
        // just the comma code goes.
        int count;
    };
    // A code is Ctrl-A and the byte after it. Two Ctrl-A and an "r" are therefore one code,
    // removed, and a plain "r"; a Ctrl-A at the very end is removed alone and counts as one. The
    // literals are split because a hex escape would swallow a following 0, 7, B or c as one more
    // digit.
    const Strip cases[] = {
        {"plain", "plain", 0},
        {"\x01rx", "\x01rx", 1},
        {"\x01sx", "x", 1},
        {"a\x01", "a", 1},
        {"\x01R\x01,\x01h", "\x01R\x01h", 3},
        {"\x01\x01r", "r", 1},
        {"\x01-\x01" "0\x01" "7\x01" "B\x01" "c\x01" "g\x01" "H\x01" "i\x01" "k\x01" "L\x01" "m\x01" "N\x01" "p\x01"
         "Q\x01" "r\x01" "W\x01" "y\x01_",
         "\x01-\x01" "0\x01" "7\x01" "B\x01" "c\x01" "g\x01" "H\x01" "i\x01" "k\x01" "L\x01" "m\x01" "N\x01" "p\x01"
         "Q\x01" "r\x01" "W\x01" "y\x01_",
         18},
        {"a\x01zb\x01Z\x01" "A\x01<\x01>\x01[\x01]\x01S\x01.\x01;\x01,\x01\x85" "c", "abc", 12},
        // The cursor-right codes, from the first past the letters to the last.
        {"\x01\x7f" "a\x01\x80\x01\xff" "b", "ab", 3},
    };
    for (const Strip& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        // Longer rows would be cut without notice by the snprintf below, so a new row must stay
        // under 64 bytes and hold no 0 byte.
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", c.in.c_str());
        // The filter works in place, so this call has to come before the text is compared.
        EXPECT_EQ(stripcodes(buf), c.count);
        EXPECT_EQ(testing::PrintToString(std::string(buf)), testing::PrintToString(c.out));
    }
}

}  // namespace
