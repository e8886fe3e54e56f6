// A caller on a UTF-8 terminal (/UTF8): the same call as on a CP437
// terminal, with real art, a pause inside a long screen and a pop-up over
// a line of box characters. What the door sends must be the CP437 call
// decoded by the C library's conversion, so pauses, captured lines and
// restores fall on the same bytes, and the screen shows the art's own
// characters.
#include <iconv.h>

#include <string>
#include <vector>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/vscreen.h"

namespace e2e {
namespace {

const std::string ANSI = KV_SOURCE_DIR "/tests/fixtures/ansi/";
// Bulletin 3 ends inside a line of box and block characters: the pause
// after it stands on that line, and the pop-up writes the line again.
const std::string BOX_LINE = "\xc9\xcd\xcd\xbb \xb0\xb1\xb2\xdb ";

std::string libcdecode(const std::string& cp437) {
    iconv_t cd = iconv_open("UTF-8", "CP437");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "(no CP437 conversion)";
    std::string in = cp437, out(in.size() * 3 + 16, '\0');
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return "(not converted)";
    out.resize(out.size() - ol);
    return out;
}

Result call(const Tree& t, bool utf8) {
    DropFile d;
    d.rows = 25;
    road_tree(t, d);
    t.put("BULLETIN.ANS", read_file(ANSI + "burps/bs-ansilove.ans"));
    std::string news = read_file(ANSI + "cleaner/cl!-al05.ans");
    t.put("NEWS.ANS", news.substr(0, news.find('\x1a')) + BOX_LINE);
    // Long enough for a pause inside the art.
    t.put("EVENTS.ANS", read_file(ANSI + "burps/bs-alove.ans"));
    DoorRun r = run_for(t);
    r.args = {"/NOASK"};
    if (utf8) r.args.push_back("/UTF8");
    // The menu's pause; N; Ctrl-U at the pause after bulletin 3, then the
    // same pause again; the pause inside bulletin 12 and the one after it.
    r.steps = {{PAUSE, " "}, {MENU, "N"}, {PAUSE, "\x15"}, {PAUSE, " "}, {PAUSE, " "}, {PAUSE, " "}, {MENU, "Q"}};
    return run(r);
}

// Where each step's text ends in a stream.
std::vector<size_t> stops(const std::string& e) {
    std::vector<size_t> at;
    size_t from = 0;
    for (const std::string& s : {PAUSE, MENU, PAUSE, PAUSE, PAUSE, PAUSE, MENU}) {
        from = e.find(s, from);
        if (from == std::string::npos) break;
        from += s.size();
        at.push_back(from);
    }
    return at;
}

int blockcells(const Screen& s) {
    int n = 0;
    for (int row = 0; row < s.rows(); ++row)
        for (int col = 0; col < s.cols(); ++col) {
            const char32_t ch = s.cell(row, col).ch;
            if (ch >= 0x2500 && ch <= 0x25A0) ++n;
        }
    return n;
}

TEST(Utf8Caller, TheCallIsTheCp437CallDecodedAndLooksTheSame) {
    Tree cp_tree, u8_tree;
    const Result cp = call(cp_tree, false);
    const Result u8 = call(u8_tree, true);
    ASSERT_TRUE(ended_ok(cp)) << describe(cp);
    ASSERT_TRUE(ended_ok(u8)) << describe(u8);
    ASSERT_NE(cp.err.find(BOX_LINE + "\x1b[31m\x1b[1m[Hit a key] "), std::string::npos)
        << "the pause after bulletin 3 is not on its last line";

    // Byte for byte, after the CP437 stream is decoded.
    EXPECT_TRUE(u8.err == libcdecode(cp.err)) << "UTF-8 call differs from the decoded CP437 call";

    // At every stop the screens agree cell by cell, and hold the art's
    // blocks and boxes as the characters they are.
    const std::vector<size_t> cp_at = stops(cp.err), u8_at = stops(u8.err);
    ASSERT_EQ(cp_at.size(), 7u);
    ASSERT_EQ(u8_at.size(), 7u);
    Screen cps, u8s;
    size_t cp_done = 0, u8_done = 0;
    for (size_t i = 0; i < cp_at.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "stop " << i);
        cps.feed(cp.err.substr(cp_done, cp_at[i] - cp_done));
        u8s.feed_utf8(u8.err.substr(u8_done, u8_at[i] - u8_done));
        cp_done = cp_at[i];
        u8_done = u8_at[i];
        for (int row = 0; row < cps.rows(); ++row)
            for (int col = 0; col < cps.cols(); ++col)
                ASSERT_TRUE(cps.cell(row, col) == u8s.cell(row, col))
                    << "row " << row << " col " << col << "\n" << u8s.dump() << "\nCP437:\n" << cps.dump();
        EXPECT_EQ(u8s.cursor_row(), cps.cursor_row());
        EXPECT_EQ(u8s.cursor_col(), cps.cursor_col());
        if (i != 1 && i != 6) {
            EXPECT_GT(blockcells(u8s), 0) << u8s.dump();
        }
    }

    // Stop 3 is the pause written again after the who's-online pop-up: the
    // line of boxes comes back whole, in front of the prompt.
    Screen again;
    again.feed_utf8(u8.err.substr(0, u8_at[3]));
    const int row = again.cursor_row();
    EXPECT_EQ(again.text(row), "╔══╗ ░▒▓█ [Hit a key]") << again.dump();
}

}  // namespace
}  // namespace e2e
