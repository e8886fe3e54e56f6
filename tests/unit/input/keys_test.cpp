// Key reading: extended keys, hot-key pop-ups, Ctrl-C, the key-ahead ring,
// mode filters, idling, inactivity limits and the call guards.
#include <algorithm>
#include <functional>
#include <string>

#include "tests/unit/input/input_fixture.h"

using fake::st;
using fake::take_output;
using inputtest::calls;
using inputtest::popup_body;

namespace {

class Keys : public inputtest::InputTest {};

// ---- Extended keys -----------------------------------------------------------

TEST_F(Keys, ExtendedKeysMapOrVanishWithoutIdling) {
    struct Case {
        uint8_t scan;
        // 0 stands for a key that is dropped; pollkey then returns the same value as for an empty
        // queue.
        uint8_t code;
    };
    const Case cases[] = {
        {0x47, 0x02}, {0x48, 0x1E}, {0x4B, 0x1D}, {0x4D, 0x06}, {0x4F, 0x05},
        {0x50, 0x0D}, {0x52, 0x1F}, {0x53, 0x7F},
        // not in the table: PgUp, PgDn, keypad 5, F1
        {0x49, 0x00}, {0x51, 0x00}, {0x4C, 0x00}, {0x3B, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scan 0x" << std::hex << int(c.scan));
        fake::key(0, c.scan);
        // A dropped key and an empty queue both give 0, so the release count is what tells them
        // apart: a dropped key must not cost a tick, since the next key may be waiting already.
        int releases = st.releases;
        EXPECT_EQ(pollkey(0), c.code);
        EXPECT_EQ(st.releases, releases);
        EXPECT_TRUE(st.keys.empty());
    }
    // The table includes Up, whose code 0x1E opens a pop-up when it is typed. Coming from a scan
    // code it must not.
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(take_output(), "");
    EXPECT_EQ(int(ctx.abort_flag), 0);
}

TEST_F(Keys, CharacterWithScanCodeIsTheCharacter) {
    // The scan code is 0x1E on purpose: if it were taken instead of the character, it would look
    // like the hot key Ctrl-^.
    fake::key('a', 0x1E);
    EXPECT_EQ(pollkey(0), 'a');
}

TEST_F(Keys, ReadkeyWaitsOnAfterAnUnmappedExtendedKey) {
    fake::key(0, 0x49);
    fake::type("a");
    EXPECT_EQ(readkey(0), 'a');
    // The dropped key sends readkey straight into another pass, where the "a" is found, without an
    // idle tick in between.
    EXPECT_EQ(st.releases, 0);
}

// ---- Hot keys ----------------------------------------------------------------

TEST_F(Keys, HotKeysOpenTheirPopupsButLocalUpDoesNot) {
    fake::key(0, 0x48);
    EXPECT_EQ(readkey(0), 0x1E);
    EXPECT_TRUE(calls.empty());

    struct Case {
        const char* what;
        bool pushed;
        uint8_t key;
        char which;
        // popup_busy as the pop-up sees it: send-message marks itself busy, who's online leaves
        // the mark alone.
        int busy;
    };
    const Case cases[] = {
        {"typed Ctrl-^", false, 0x1E, 'P', 1},
        {"pushed Ctrl-^", true, 0x1E, 'P', 1},
        {"typed Ctrl-P", false, 0x10, 'P', 1},
        {"pushed Ctrl-P", true, 0x10, 'P', 1},
        {"typed Ctrl-U", false, 0x15, 'U', 0},
        {"pushed Ctrl-U", true, 0x15, 'U', 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        // The same key is tried from both sources, the key-ahead ring and the terminal, because
        // hot keys have to work from either.
        if (c.pushed)
            pushkey(c.key);
        else
            fake::key(c.key, 0);
        int releases = st.releases;
        EXPECT_EQ(pollkey(0), 0);
        EXPECT_EQ(st.releases, releases);   // swallowed, not an empty poll
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].which, c.which);
        if (c.which == 'U') {
            EXPECT_EQ(calls[0].arg, 1);
        }
        EXPECT_EQ(calls[0].busy, c.busy);
        EXPECT_EQ(calls[0].depth, 1);
        // Both marks must be back at 0. A busy mark left behind would make later send-message keys
        // vanish, and a depth left behind would use up pop-up slots.
        EXPECT_EQ(int(ctx.popup_busy), 0);
        EXPECT_EQ(int(ctx.popup_depth), 0);
        // One line end before the pop-up and one after it. Nothing stood on the current line, so
        // no text is written again.
        EXPECT_EQ(take_output(), "\r\n\r\n");
    }
}

TEST_F(Keys, SendMessageHotKeysInsideSendMessageAreSwallowed) {
    uint8_t got = 0;
    popup_body = [&](char) { got = readkey(0); };
    // The first Ctrl-P opens the pop-up. Its own readkey swallows the second Ctrl-P and the Ctrl-^
    // and returns "k"; the "z" is left for the outer call.
    fake::type("\x10\x10\x1e" "kz");
    EXPECT_EQ(readkey(0), 'z');
    EXPECT_EQ(got, 'k');
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(int(ctx.popup_busy), 0);
    EXPECT_EQ(take_output(), "\r\n\r\n");
}

TEST_F(Keys, WhosOnlineNestsInsideSendMessage) {
    std::string slot0, slot1;
    popup_body = [&](char which) {
        if (which == 'P') {
            sendstr("To: ");
            emitchar(readkey(0));
        } else {
            // Read while both pop-ups are open: slot 0 holds the line the first one interrupted,
            // slot 1 the prompt of the first, which the second interrupted.
            slot0 = line(0);
            slot1 = line(1);
            sendstr("Node list\r\n");
        }
    };
    sendstr("Main: ");
    // The literal is split so that the "5" is not read as part of the hex escape. Ctrl-P opens at
    // the main prompt, Ctrl-U inside its readkey; then the "5" answers the inner prompt and the
    // "z" the outer one.
    fake::type("\x10\x15" "5z");
    EXPECT_EQ(readkey(0), 'z');
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].which, 'P');
    EXPECT_EQ(calls[0].depth, 1);
    EXPECT_EQ(calls[1].which, 'U');
    EXPECT_EQ(calls[1].arg, 1);
    // Still 1 from the send-message pop-up underneath, as who's online does not touch it.
    EXPECT_EQ(calls[1].busy, 1);
    EXPECT_EQ(calls[1].depth, 2);
    EXPECT_EQ(slot0, "Main: ");
    EXPECT_EQ(slot1, "To: ");
    // the inner line comes back first, the outer one last
    EXPECT_EQ(take_output(), "Main: \r\nTo: \r\nNode list\r\n\r\nTo: 5\r\nMain: ");
    EXPECT_EQ(int(ctx.popup_depth), 0);
    EXPECT_EQ(int(ctx.popup_busy), 0);
}

TEST_F(Keys, InterruptedLineStandsAgainInItsStartColour) {
    // Bright yellow, set in ctx without writing any bytes. It is the colour the line starts in and
    // differs from the cyan that the prompt itself switches to.
    ansi(0x0E);
    sendstr("\x01" "c\x01" "hPrompt: ");
    ASSERT_EQ(take_output(), "\x1b[36mPrompt: ");
    // Any value but 0 would do; it makes the check for 0 further down mean something.
    ctx.line_counter = 5;
    popup_body = [](char) {
        // The pop-up leaves another colour behind, so the restore has to send the start colour and
        // cannot rely on what the terminal shows.
        setattr(7);
        sendstr("Hi\r\nthere\r\n");
    };
    fake::type("\x15" "x");
    EXPECT_EQ(readkey(0), 'x');
    EXPECT_EQ(take_output(),
              "\r\n"
              "\x1b[0mHi\r\nthere\r\n"
              "\r\n"
              "\x1b[1m\x1b[33m"            // back to 0x0E, the colour the line began in
              "\x1b[36mPrompt: ");
    EXPECT_EQ(int(ctx.line_counter), 0);
    // The restored bytes left the terminal in bright cyan; going to normal
    // must still say so.
    EXPECT_EQ(int(ctx.current_attr), 0x0B);
    // setattr sends what differs from current_attr. Had the restore left 7 there, this call would
    // write nothing and the terminal would stay bright cyan.
    setattr(7);
    EXPECT_EQ(take_output(), "\x1b[0m");
}

// A line that holds a raw pause code (the editor echoes a typed Ctrl-A as
// it is) pauses while it is written again; a pop-up opened at that pause
// must not save over the line being restored.
TEST_F(Keys, PopupAtAPauseInsideARestoredLineLeavesThatLineWhole) {
    ansi(7);
    // Sent byte by byte through emitchar, so that the Ctrl-A and the "P" are captured as they are
    // and take effect later, when the line is written again.
    for (char c : std::string("ab\x01" "Pcdefghijklmnop")) emitchar(static_cast<uint8_t>(c));
    take_output();
    popup_body = [](char) { sendstr("LIST"); };
    // Ctrl-U, then at the restore's pause Ctrl-U again, a key for the pause,
    // and the key readkey returns.
    fake::type("\x15\x15 x");
    EXPECT_EQ(readkey(0), 'x');
    const std::string out = take_output();
    // A search and not a comparison, because the output also holds the second pop-up's text. What
    // counts is that the part behind the pause is complete.
    EXPECT_NE(out.find("cdefghijklmnop"), std::string::npos) << out;
    EXPECT_EQ(int(ctx.popup_depth), 0);
}

// Nothing was captured since the last line end: the restore writes only the
// start colour, so that colour is what the terminal is in afterwards.
TEST_F(Keys, PopupAfterALineEndLeavesTheRestoredColourCurrent) {
    ansi(0x0E);
    // The line end empties the capture while the colour stays bright cyan, so the next line starts
    // with nothing to write again.
    sendstr("\x01" "c\x01" "hDone.\r\n");
    ASSERT_EQ(take_output(), "\x1b[36mDone.\r\n");
    popup_body = [](char) {
        setattr(7);
        sendstr("Hi");
    };
    fake::type("\x15" "x");
    EXPECT_EQ(readkey(0), 'x');
    EXPECT_EQ(take_output(), "\r\n\x1b[0mHi\r\n\x1b[1m\x1b[33m");
    // The pop-up ended in 7 and the restore sent bright yellow. current_attr has to follow, so
    // that the cyan code below sends just its colour number and not the bright attribute again.
    EXPECT_EQ(int(ctx.current_attr), 0x0E);
    sendstr("\x01" "c");
    EXPECT_EQ(take_output(), "\x1b[36m");
}

TEST_F(Keys, PopupFrameRunsWithoutHooks) {
    // With no function behind either hook, the frame still has to run in full: line end, nothing,
    // line end, the old line, and both marks back at 0. Each of the two hot keys adds one more
    // "Ask: " to the output.
    hook_sendnodemsg = nullptr;
    hook_listnodes = nullptr;
    sendstr("Ask: ");
    fake::type("\x15\x10" "k");
    EXPECT_EQ(readkey(0), 'k');
    EXPECT_EQ(take_output(), "Ask: \r\n\r\nAsk: \r\n\r\nAsk: ");
    EXPECT_EQ(int(ctx.popup_busy), 0);
    EXPECT_EQ(int(ctx.popup_depth), 0);
}

TEST_F(Keys, FullCapturedLineIsRestoredWhole) {
    // Fills the capture to its last byte, the length at which a copy off by one would lose a
    // character or add one.
    const std::string full(LINE_CAPTURE_SIZE, 'x');
    rawstr(full.c_str());
    ASSERT_EQ(ctx.line_capture_len, LINE_CAPTURE_SIZE);
    take_output();
    fake::type("\x15" "k");
    EXPECT_EQ(readkey(0), 'k');
    EXPECT_EQ(take_output(), "\r\n\r\n" + full);
}

TEST_F(Keys, CtrlCInsidePopupLeavesLineUnwrittenAndAborts) {
    popup_body = [](char) {
        // Typed inside the pop-up, so that the pop-up's own poll reads it and not the outer
        // readkey.
        fake::type("\x03");
        EXPECT_EQ(pollkey(IN_NOIDLE), 0x03);
    };
    sendstr("Ask: ");
    fake::type("\x15");
    // The abort raised in the pop-up reaches the outer call, which returns Ctrl-C although no such
    // key is left in the queue.
    EXPECT_EQ(readkey(0), 0x03);
    // The frame's second line end is there but not a second "Ask: ": once the call is aborted, the
    // interrupted prompt is not written again.
    EXPECT_EQ(take_output(), "Ask: \r\n\r\n");
}

// Four pop-ups open; a fifth hot key is swallowed and nothing opens, so no
// save slot beyond the four is touched and every line comes back in order.
TEST_F(Keys, HotKeyWithFourPopupsOpenIsSwallowed) {
    struct Case {
        const char* keys;   // four hot keys that open, then one that must not
        const char* opened;
    };
    const Case cases[] = {
        {"\x10\x15\x15\x15\x15", "PUUU"},
        {"\x15\x15\x15\x15\x10", "UUUU"},
        {"\x15\x15\x15\x15\x1e", "UUUU"},
        {"\x15\x10\x15\x15\x15", "UPUU"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opened);
        // Run again for each row to empty the recorded calls and reset the context. It also clears
        // popup_body, so the body has to be set after it.
        SetUp();
        int max_depth = 0;
        popup_body = [&](char) {
            // Each pop-up prints its level and then reads a key itself, so the next hot key in the
            // queue opens the next pop-up from inside this one.
            int level = ctx.popup_depth;
            if (level > max_depth) max_depth = level;
            sendf("L%d: ", level);
            emitchar(readkey(0));
        };
        sendstr("Top: ");
        fake::type(c.keys);
        // The fifth hot key disappears at level 4. Then the pop-ups close from the inside out: "a"
        // answers level 4, "b" level 3, "c" level 2, "d" level 1, and "e" goes to the top prompt.
        fake::type("abcde");
        EXPECT_EQ(readkey(0), 'e');
        std::string opened;
        for (const auto& call : calls) opened += call.which;
        EXPECT_EQ(opened, c.opened);
        // Calls are recorded in the order they opened, so the first has depth 1 and the fourth
        // depth 4.
        for (size_t i = 0; i < calls.size(); i++) EXPECT_EQ(calls[i].depth, int(i) + 1);
        EXPECT_EQ(max_depth, 4);
        EXPECT_EQ(take_output(),
                  "Top: \r\nL1: \r\nL2: \r\nL3: \r\nL4: a\r\n"
                  "L3: b\r\nL2: c\r\nL1: d\r\nTop: ");
        EXPECT_EQ(int(ctx.popup_depth), 0);
        EXPECT_EQ(int(ctx.popup_busy), 0);
    }
}

// ---- Ctrl-C --------------------------------------------------------------------

TEST_F(Keys, CtrlCTurnsEveryLaterKeyIntoCtrlC) {
    fake::type("\x03" "a");
    EXPECT_EQ(pollkey(0), 0x03);
    EXPECT_EQ(int(ctx.abort_flag), 1);
    // The "a" is taken from the queue but reported as Ctrl-C, so keys typed after an abort cannot
    // answer anything by accident.
    EXPECT_EQ(pollkey(0), 0x03);
    EXPECT_TRUE(st.keys.empty());
    pushkey('b');
    EXPECT_EQ(pollkey(0), 0x03);
    int releases = st.releases;
    EXPECT_EQ(pollkey(0), 0x03);   // no key waiting
    // While the abort stands, a poll without a key returns Ctrl-C at once and does not idle. A
    // loop that polls until it sees 0 would spin until the flag is cleared.
    EXPECT_EQ(st.releases, releases);
    fake::key(0, 0x48);
    EXPECT_EQ(pollkey(0), 0x1E);   // a mapped extended key stays itself
    fake::key(0, 0x49);
    EXPECT_EQ(pollkey(0), 0);
    EXPECT_EQ(int(ctx.abort_flag), 1);
}

TEST_F(Keys, BreakKeyAbortTurnsNoKeyIntoCtrlC) {
    // Sets the abort without any key in the queue, so the poll has to report Ctrl-C from the flag
    // alone.
    onbreak();
    EXPECT_EQ(pollkey(IN_NOIDLE), 0x03);
}

TEST_F(Keys, ReadkeyClearsAbortAndLineCounterOnEntry) {
    // Left over from earlier output, such a flag would otherwise answer the new prompt with Ctrl-C
    // before the caller typed anything.
    ctx.abort_flag = 1;
    ctx.line_counter = 9;
    fake::type("a");
    EXPECT_EQ(readkey(0), 'a');
    EXPECT_EQ(int(ctx.abort_flag), 0);
    EXPECT_EQ(int(ctx.line_counter), 0);

    fake::type("\x03" "b");
    EXPECT_EQ(readkey(0), 0x03);
    // readkey clears the flag when it starts and not when it returns, so its caller can still see
    // the abort. The next call clears it again and gets the real "b".
    EXPECT_EQ(int(ctx.abort_flag), 1);
    EXPECT_EQ(readkey(0), 'b');
}

// ---- Key-ahead ring --------------------------------------------------------------

TEST_F(Keys, PushedKeysComeFirstInOrder) {
    // Typed first and still read last: the ring is emptied before the terminal is asked.
    fake::type("k");
    pushkey('a');
    pushkey('b');
    EXPECT_EQ(pollkey(0), 'a');
    EXPECT_EQ(pollkey(0), 'b');
    EXPECT_EQ(pollkey(0), 'k');
    EXPECT_EQ(pollkey(IN_NOIDLE), 0);
}

TEST_F(Keys, RingWrapsAround) {
    // Moves both indexes to 250 with the ring empty. Ten more keys then cross the end of the 256
    // places, and the indexes finish at 250 + 10 - 256 = 4.
    for (int i = 0; i < 250; i++) {
        pushkey('x');
        ASSERT_EQ(pollkey(0), 'x');
    }
    for (int i = 0; i < 10; i++) pushkey(static_cast<uint8_t>('0' + i));
    for (int i = 0; i < 10; i++) EXPECT_EQ(pollkey(0), '0' + i);
    EXPECT_EQ(ctx.key_ahead_in, 4);
    EXPECT_EQ(ctx.key_ahead_out, 4);
    EXPECT_EQ(pollkey(IN_NOIDLE), 0);
}

TEST_F(Keys, TwoHundredFiftySixPushesLookEmpty) {
    // The ring has no count, just two indexes that are equal when it is empty. After 256 pushes
    // the write index is back at the read index and all of those keys are gone, so at most 255 may
    // wait at a time.
    for (int i = 0; i < KEY_AHEAD_SIZE; i++) pushkey('p');
    EXPECT_EQ(pollkey(IN_NOIDLE), 0);
    fake::type("k");
    EXPECT_EQ(pollkey(0), 'k');
}

TEST_F(Keys, PushedCtrlCSetsAbort) {
    // The ring is no way around the abort: a pushed Ctrl-C sets the flag as a typed one does.
    pushkey(0x03);
    EXPECT_EQ(pollkey(0), 0x03);
    EXPECT_EQ(int(ctx.abort_flag), 1);
}

TEST_F(Keys, PushedDelIsAKeyNotAScanCode) {
    pushkey(0x7F);
    // 0x53 is the scan code of Del in the extended-key table. From the ring it must stay the
    // letter "S", since ring entries are characters without scan codes.
    pushkey(0x53);
    EXPECT_EQ(pollkey(0), 0x7F);
    EXPECT_EQ(pollkey(0), 0x53);
}

// ---- Mode filters ------------------------------------------------------------------

constexpr int IGNORED = -1;

// Types the key and then Enter; an ignored key lets Enter through.
int deliver(InputMode mode, uint8_t key) {
    // If the previous key got through, its Enter is still in the queue and would be taken for this
    // key's answer.
    st.keys.clear();
    fake::key(key, 0);
    fake::type("\r");
    uint8_t got = readkey(mode);
    // An Enter that comes back for another key means the key itself was ignored. For Enter as the
    // tested key the two cannot be told apart, so it counts as delivered.
    if (got == '\r' && key != '\r') return IGNORED;
    return got;
}

TEST_F(Keys, ModeFiltersIgnoreOrRaiseKeys) {
    struct Case {
        InputMode mode;
        uint8_t key;
        int expect;
    };
    const InputMode ALL = IN_UPPER | IN_DIGITS | IN_LETTERS;
    // The rows sit on the edges of each range: "/" and ":" lie just outside the digits, "@", "[",
    // "`" and "{" just outside the letters. Control codes, 0x7F and anything above pass every
    // filter, so editing keys and national letters get through; a line feed is ignored in any
    // mode.
    const Case cases[] = {
        {0, ' ', ' '}, {0, 'a', 'a'}, {0, 0x7F, 0x7F}, {0, 0x0A, IGNORED}, {ALL, 0x0A, IGNORED},
        {IN_UPPER, 'a', 'A'}, {IN_UPPER, 'z', 'Z'}, {IN_UPPER, 'M', 'M'}, {IN_UPPER, '`', '`'},
        {IN_UPPER, '{', '{'}, {IN_UPPER, '5', '5'}, {IN_UPPER, 0x84, 0x84}, {IN_UPPER, 0xE1, 0xE1},
        {IN_DIGITS, '0', '0'}, {IN_DIGITS, '9', '9'}, {IN_DIGITS, '/', IGNORED},
        {IN_DIGITS, ':', IGNORED}, {IN_DIGITS, ' ', IGNORED}, {IN_DIGITS, 'a', IGNORED},
        {IN_DIGITS, '~', IGNORED}, {IN_DIGITS, 0x7F, 0x7F}, {IN_DIGITS, 0x80, 0x80},
        {IN_DIGITS, 0xFF, 0xFF}, {IN_DIGITS, 0x08, 0x08}, {IN_DIGITS, 0x1B, 0x1B},
        {IN_LETTERS, 'A', 'A'}, {IN_LETTERS, 'Z', 'Z'}, {IN_LETTERS, 'a', 'a'},
        {IN_LETTERS, 'z', 'z'}, {IN_LETTERS, '@', IGNORED}, {IN_LETTERS, '[', IGNORED},
        {IN_LETTERS, '`', IGNORED}, {IN_LETTERS, '{', IGNORED}, {IN_LETTERS, ' ', IGNORED},
        {IN_LETTERS, '5', IGNORED}, {IN_LETTERS, 0x7F, 0x7F}, {IN_LETTERS, 0xC7, 0xC7},
        {IN_LETTERS, 0x01, 0x01},
        {IN_LETTERS | IN_UPPER, 'q', 'Q'}, {IN_DIGITS | IN_UPPER, 'q', IGNORED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode 0x" << std::hex << c.mode << " key 0x" << int(c.key));
        EXPECT_EQ(deliver(c.mode, c.key), c.expect);
    }
}

TEST_F(Keys, DigitsAndLettersTogetherIgnoreAllPrintableKeysOnly) {
    // The filters add up. A letter fails the digit test and a digit fails the letter test, so
    // nothing from 0x20 to 0x7E is left, while the codes around that range still pass.
    const InputMode mode = IN_UPPER | IN_DIGITS | IN_LETTERS;
    for (int k = 1; k <= 0xFF; k++) {
        // These would open a pop-up and return no key, which the table of expected values cannot
        // express.
        if (k == 0x10 || k == 0x15 || k == 0x1E) continue;   // hot keys
        SCOPED_TRACE(testing::Message() << "key 0x" << std::hex << k);
        int expect = (k >= 0x20 && k <= 0x7E) || k == 0x0A ? IGNORED : k;
        EXPECT_EQ(deliver(mode, static_cast<uint8_t>(k)), expect);
    }
    EXPECT_TRUE(calls.empty());
}

// ---- Idling ------------------------------------------------------------------------

TEST_F(Keys, EmptyPollIdlesUnlessNoIdleWithoutIdle) {
    struct Case {
        InputMode mode;
        int releases;
    };
    // IN_NOIDLE stops the idling just when IN_IDLE is absent; with both set, IN_IDLE wins. Other
    // mode bits make no difference.
    const Case cases[] = {
        {0, 1}, {IN_IDLE, 1}, {IN_NOIDLE, 0}, {IN_NOIDLE | IN_IDLE, 1}, {IN_NOIDLE | IN_UPPER, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode 0x" << std::hex << c.mode);
        int before = st.releases;
        EXPECT_EQ(pollkey(c.mode), 0);
        EXPECT_EQ(st.releases - before, c.releases);
    }
    fake::type("a");
    EXPECT_EQ(pollkey(0), 'a');
    // The rows above idled 1 + 1 + 0 + 1 + 0 = 3 times, and the poll that found the "a" adds none.
    EXPECT_EQ(st.releases, 3);   // a key found is never followed by idling
}

// ---- Inactivity --------------------------------------------------------------------

TEST_F(Keys, BellsAtWarningAndOffAtTimeout) {
    int32_t bells_at = -1;
    // Runs at every idle pass and notes the second at which the first bell is in the output. The
    // -1 keeps later passes from overwriting it.
    on_idle([&] {
        if (bells_at < 0 && st.out.find('\a') != std::string::npos) bells_at = elapsed();
    });
    EXPECT_EQ(exit_status([] { readkey(0); }), 0);
    EXPECT_EQ(bells_at, 180);
    EXPECT_EQ(elapsed(), 300);
    EXPECT_EQ(take_output(), "\a\a\a\a\a\r\nInactive too long.\r\n");
}

TEST_F(Keys, BellsOncePerCallAndLimitsCountFromEachCall) {
    bool typed = false;
    on_idle([&] {
        // 250 seconds lies between the bells at 180 and the end at 300, so the call returns with a
        // key after it has rung.
        if (!typed && elapsed() >= 250) {
            typed = true;
            fake::type("a");
        }
    });
    EXPECT_EQ(readkey(0), 'a');
    EXPECT_EQ(take_output(), "\a\a\a\a\a");

    // The second wait is measured from here. If the limit still counted from the start of the
    // first wait, this call would end after 50 seconds, and the bells would not ring again.
    const int64_t second_start = plat_time();
    typed = false;
    on_idle([&] {
        if (!typed && plat_time() - second_start >= 250) {
            typed = true;
            fake::type("b");
        }
    });
    EXPECT_EQ(readkey(0), 'b');
    EXPECT_EQ(take_output(), "\a\a\a\a\a");
    EXPECT_GE(elapsed(), 500);
}

TEST_F(Keys, IgnoredKeysLineFeedsAndHotKeysDoNotRestartTheWait) {
    // Without a hook the pop-up writes just its frame, so the bells counted below come from the
    // wait itself.
    hook_listnodes = nullptr;
    on_idle([] {
        // About every 5 seconds a letter that IN_DIGITS rejects and a line feed arrive. If either
        // restarted the wait, the limit would never be reached; the Ctrl-U, about every 55
        // seconds, tests the same for hot keys.
        if (st.releases % 97 == 0) fake::type("x\n");
        // before the bells: a pop-up writes the interrupted line, bells and all, again
        if (st.releases % 1001 == 0 && elapsed() < 170) fake::type("\x15");
    });
    EXPECT_EQ(exit_status([] { readkey(IN_DIGITS); }), 0);
    EXPECT_EQ(elapsed(), 300);
    const std::string out = take_output();
    // Five bells are one warning. A restarted wait would have rung a second time or not at all.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\a'), 5);
    const std::string tail = "\r\nInactive too long.\r\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST_F(Keys, EqualLimitsBellAndEndInOnePass) {
    ctx.inactivity_warning = 60;
    ctx.inactivity_timeout = 60;
    bool bells_seen = false;
    // Looks for bells at each idle pass. None may be seen, because bells and message are written
    // in the same pass with no tick between them.
    on_idle([&] { bells_seen = bells_seen || st.out.find('\a') != std::string::npos; });
    EXPECT_EQ(exit_status([] { readkey(0); }), 0);
    EXPECT_FALSE(bells_seen);
    EXPECT_EQ(elapsed(), 60);
    EXPECT_EQ(take_output(), "\a\a\a\a\a\r\nInactive too long.\r\n");
}

TEST_F(Keys, WarningAboveTimeoutGivesNoBells) {
    // The wait ends at 300 seconds, before the warning at 400 is due, so there is nothing to
    // announce.
    ctx.inactivity_warning = 400;
    EXPECT_EQ(exit_status([] { readkey(0); }), 0);
    EXPECT_EQ(take_output(), "\r\nInactive too long.\r\n");
}

TEST_F(Keys, ClockSetBackReachesNeitherLimit) {
    const int64_t start = plat_time();
    on_idle([&] {
        // Sets the clock back an hour. The 1100 seconds that follow would pass both limits, but
        // the clock ends about 2500 seconds before the start, and a negative waiting time must
        // count as within the limits.
        if (st.releases == 10) fake::set_time(start - 3600);
        if (st.releases == 20000) fake::type("a");   // 1100 s of waiting later
    });
    EXPECT_EQ(readkey(0), 'a');
    EXPECT_EQ(take_output(), "");
}

// ---- Call guards ---------------------------------------------------------------------

TEST_F(Keys, LostCarrierEndsSilentlyBeforeThePoll) {
    ctx.com_port = 1;
    st.hungup = true;
    EXPECT_EQ(exit_status([] { readkey(0); }), 0);
    // No release at all: the carrier is checked before the first poll, so a lost call does not
    // even wait one tick.
    EXPECT_EQ(st.releases, 0);
    EXPECT_EQ(take_output(), "");
}

TEST_F(Keys, CarrierIsCheckedOnEveryPass) {
    ctx.com_port = 1;
    on_idle([] {
        if (st.releases == 10) st.hungup = true;
    });
    EXPECT_EQ(exit_status([] { readkey(0); }), 0);
    // Hung up during the tenth idle pass and noticed at the start of the next one, before another
    // tick goes by.
    EXPECT_EQ(st.releases, 10);
    EXPECT_EQ(take_output(), "");
}

TEST_F(Keys, TimeUpIsCheckedAfterEmptyPolls) {
    ctx.seconds_left = 10;
    EXPECT_EQ(exit_status([] { readkey(0); }), 0);
    // Time is up when more than seconds_left have gone by: after exactly 10 seconds the call still
    // runs, at 11 it ends.
    EXPECT_EQ(elapsed(), 11);
    EXPECT_EQ(take_output(), "\nTime's up.\n");
}

TEST_F(Keys, TimeIsNotCheckedWhileKeysArrive) {
    ctx.seconds_left = 10;
    // 100 seconds of a 10 second allowance are used, so the time is up before the first key is
    // read. The "a" is still returned, because the check comes after an empty poll.
    ctx.call_start -= 100;
    fake::type("a");
    EXPECT_EQ(readkey(0), 'a');
    // a swallowed hot key leaves the pass without a key
    fake::type("\x15" "a");
    // The swallowed Ctrl-U makes its pass end without a key, and the time check follows at once.
    // The call ends although an "a" is waiting in the queue.
    EXPECT_EQ(exit_status([] { readkey(0); }), 0);
    EXPECT_EQ(take_output(), "\r\n\r\n\nTime's up.\n");
}

// ---- A cursor report after the probe ---------------------------------------

constexpr const char* REPORT = "\x1b[24;1R";

// The probe gave up before the terminal's cursor report came: wherever it
// lands, its bytes are no keys, and the caller's keys around it are.
TEST_F(Keys, LateCursorReportIsSwallowedAtEveryPrompt) {
    struct Case {
        const char* what;
        uint8_t term;
        std::string keys;
        // Turns each prompt's answer into text, so that a yes/no question, a menu number and an
        // edited line can share one table.
        std::function<std::string()> prompt;
        std::string want;
    } cases[] = {
        {"question", 0, std::string(REPORT) + "N", [] { return std::string(askyes("Q") ? "yes" : "no"); }, "no"},
        {"menu prompt", 0, std::string(REPORT) + "5\r",
         [] {
             char keys[] = "NLQ";
             // readchoice returns a typed number with CHOICE_NUMBER added, which is taken off
             // again to compare it with the "5".
             return std::to_string(readchoice(keys, 99) - CHOICE_NUMBER);
         },
         "5"},
        {"plain editor", 0, std::string(REPORT) + "hi\r",
         [] {
             char buf[21];
             editline(buf, 20, 0);
             return std::string(buf);
         },
         "hi"},
        {"ANSI editor", TERM_ANSI, std::string("ab") + REPORT + "c\r",
         [] {
             char buf[21];
             editline(buf, 20, 0);
             return std::string(buf);
         },
         "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ctx.term_flags = c.term;
        // Set after SetUp, which starts a new call. The flag allows one report to be taken and is
        // back at 0 once that has happened.
        ctx.cursor_report_due = 1;
        fake::type(c.keys);
        EXPECT_EQ(c.prompt(), c.want);
        EXPECT_EQ(ctx.cursor_report_due, 0);
        EXPECT_TRUE(st.keys.empty());
    }
}

// Only a whole report is taken, only one, and only while it is due; an
// ESC that starts anything else is the caller's, as are the bytes after
// it, and waits at most two ticks for them.
TEST_F(Keys, OnlyTheDueReportIsTakenFromTheKeys) {
    struct Case {
        bool due;
        std::string keys;
        std::string seen;
        bool still_due;
        // Idle ticks spent on the question whether an ESC begins the report. A byte that does not
        // fit settles it at once and costs 0; running out of bytes in the middle costs 2.
        int releases;
    } cases[] = {
        {true, REPORT, "", false, 0},
        {true, std::string(REPORT) + REPORT, REPORT, false, 0},
        {false, REPORT, REPORT, false, 0},
        {true, "\x1b", "\x1b", true, 2},
        {true, "\x1b[A", "\x1b[A", true, 0},
        {true, "\x1bx", "\x1bx", true, 0},
        {true, "\x1b[24;1", "\x1b[24;1", true, 2},
        {true, "\x1b\x1b[24;1R", "\x1b", false, 0},
        {true, "\x1b[1\x1b[24;1Rx", "\x1b[1x", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        SetUp();
        ctx.cursor_report_due = c.due ? 1 : 0;
        fake::type(c.keys);
        std::string seen;
        // Both sources have to be empty before the row is over: bytes read ahead while looking for
        // a report can wait in the key-ahead ring while the terminal's queue is already empty.
        while (!st.keys.empty() || ctx.key_ahead_out != ctx.key_ahead_in)
            if (const uint8_t k = pollkey(IN_NOIDLE)) seen += static_cast<char>(k);
        // In the row with two ESC the first belongs to the caller and the report starts at the
        // second. In the last row a broken start is handed back and the whole report behind it is
        // still taken out.
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(ctx.cursor_report_due, c.still_due ? 1 : 0);
        EXPECT_EQ(st.releases, c.releases);
    }
}

// A report whose bytes come a tick after its ESC is still one report.
TEST_F(Keys, LateCursorReportSplitByATickIsOneReport) {
    ctx.cursor_report_due = 1;
    fake::type("\x1b");
    on_idle([] {
        // The rest comes at the first idle tick, within the two that a lone ESC waits. The "Y"
        // behind it shows that the reading stops at the end of the report.
        if (st.releases == 1) fake::type("[24;1RY");
    });
    std::string seen;
    // Limited to 10 polls, so that a "Y" that never comes fails the check below instead of looping
    // for ever.
    for (int i = 0; i < 10 && seen.empty(); i++)
        if (const uint8_t k = pollkey(IN_NOIDLE)) seen += static_cast<char>(k);
    EXPECT_EQ(seen, "Y");
    EXPECT_EQ(ctx.cursor_report_due, 0);
}

}  // namespace
