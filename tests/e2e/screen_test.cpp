// What the caller's terminal shows: the door's output of a real call fed
// into an 80x25 terminal emulator.
#include <string>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/vscreen.h"

namespace e2e {
namespace {

// A real menu screen of 23 lines: on a 25-line screen the LF after it is
// the 24th, so the door pauses before its menu line.
const std::string ART = KV_SOURCE_DIR "/tests/fixtures/ansi/burps/bs-ansilove.ans";

// The end of the first s in the stream at or after from.
size_t after(const std::string& stream, const std::string& s, size_t from = 0) {
    size_t at = from == std::string::npos ? from : stream.find(s, from);
    return at == std::string::npos ? std::string::npos : at + s.size();
}

void expect_cells(const Screen& s, int row, int col, std::string_view text, int fg, bool bold) {
    for (size_t i = 0; i < text.size(); ++i) {
        Cell c = s.cell(row, col + static_cast<int>(i));
        EXPECT_EQ(c.ch, static_cast<char32_t>(text[i])) << "row " << row << " col " << col + i;
        EXPECT_EQ(c.fg, fg) << "row " << row << " col " << col + i << " '" << text[i] << "'";
        EXPECT_EQ(c.bold, bold) << "row " << row << " col " << col + i << " '" << text[i] << "'";
        EXPECT_EQ(c.bg, BLACK) << "row " << row << " col " << col + i;
    }
}

// Rows [0, rows) of s show rows [shift, shift + rows) of ref, cell by cell.
::testing::AssertionResult same_rows(const Screen& s, const Screen& ref, int rows, int shift) {
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < s.cols(); ++col)
            if (!(s.cell(row, col) == ref.cell(row + shift, col)))
                return ::testing::AssertionFailure() << "row " << row << " col " << col << " differs\n" << s.dump();
    return ::testing::AssertionSuccess();
}

// One call, run once for the suite: the menu screen with its pause, then
// bulletin 3 by number, then the long bulletin 12 with its pause.
class RealTerminal : public ::testing::Test {
protected:
    struct Call {
        Tree tree;
        std::string art;
        Result res;
        size_t menu_pause = 0, menu = 0, picked = 0, long_pause = 0;
        Screen ref;   // what the art alone draws
    };
    static void SetUpTestSuite() {
        call_ = new Call;
        Call& c = *call_;
        c.art = read_file(ART);
        if (c.art.empty()) return;
        DropFile d;
        d.rows = 25;
        road_tree(c.tree, d);
        c.tree.put("BULLETIN.ANS", c.art);
        // Bulletin 3 has an ANSI variant; bulletin 12 is long enough to page.
        c.tree.put("NEWS.ANS", "\x1b[1;33mYELLOW NEWS\x1b[0m plain\r\n");
        c.tree.put("EVENTS.ASC", numbered_lines(40), T0 + 3600);
        DoorRun r = run_for(c.tree);
        r.args = {"/NOASK"};
        r.steps = {{PAUSE, " "}, {MENU, "3\r"}, {MENU, "12"}, {PAUSE, " "}, {MENU, "Q"}};
        c.res = run(r);
        const std::string& e = c.res.err;
        c.menu_pause = after(e, PAUSE);
        c.menu = after(e, MENU, c.menu_pause);
        c.picked = after(e, MENU, c.menu);
        c.long_pause = after(e, PAUSE, c.picked);
        // Up to the end-of-file mark, which keeps the art's metadata record
        // out of sight.
        c.ref.feed(c.art.substr(0, c.art.find('\x1a')));
    }
    static void TearDownTestSuite() {
        delete call_;
        call_ = nullptr;
    }
    void SetUp() override {
        ASSERT_FALSE(call_->art.empty()) << ART;
        ASSERT_TRUE(ended_ok(call_->res));
        ASSERT_NE(call_->long_pause, std::string::npos) << describe(call_->res);
    }
    static Call* call_;
    const std::string& err() const { return call_->res.err; }
};

RealTerminal::Call* RealTerminal::call_ = nullptr;

TEST_F(RealTerminal, MenuScreenInItsColoursThenTheNewBulletins) {
    ASSERT_EQ(call_->ref.cursor_row(), 23);
    ASSERT_NE(call_->ref.text(10), "");
    Screen s;
    s.feed(err().substr(0, call_->menu_pause));
    // The art from the top line, exactly as drawn, and the screen full.
    EXPECT_TRUE(same_rows(s, call_->ref, 23, 0));
    EXPECT_EQ(s.text(23), "");
    EXPECT_EQ(s.text(24), "[Hit a key]");
    expect_cells(s, 24, 0, "[Hit a key]", RED, true);

    // After the key: the menu line below, the art one line up.
    s.feed(err().substr(call_->menu_pause, call_->menu - call_->menu_pause));
    EXPECT_TRUE(same_rows(s, call_->ref, 22, 1));
    EXPECT_EQ(s.text(22), "");
    EXPECT_EQ(s.text(23), "New Bulletins: 3, 12") << s.dump();
    expect_cells(s, 23, 0, "New Bulletins: ", CYAN, false);
    expect_cells(s, 23, 15, "3, 12", CYAN, true);
    EXPECT_EQ(s.text(24), "Bulletin to Read [#, New, List, Quit]:");
    expect_cells(s, 24, 0, "Bulletin to Read [", CYAN, false);
    expect_cells(s, 24, 18, "#", CYAN, true);
    expect_cells(s, 24, 19, ", ", CYAN, false);
    expect_cells(s, 24, 21, "N", CYAN, true);
    expect_cells(s, 24, 22, "ew, ", CYAN, false);
    EXPECT_EQ(s.cursor_row(), 24);
    EXPECT_EQ(s.cursor_col(), 39);
}

TEST_F(RealTerminal, BulletinAfterPickingIt) {
    Screen s;
    s.feed(err().substr(0, call_->picked));
    EXPECT_EQ(s.text(0), "YELLOW NEWS plain") << s.dump();
    expect_cells(s, 0, 0, "YELLOW NEWS", YELLOW, true);
    expect_cells(s, 0, 11, " plain", WHITE, false);
    EXPECT_EQ(s.text(1), "");
    EXPECT_EQ(s.text(2), "New Bulletins: 12");
    EXPECT_EQ(s.text(3), "Bulletin to Read [#, New, List, Quit]:");
    for (int row = 4; row < 25; ++row) EXPECT_EQ(s.text(row), "") << "row " << row << "\n" << s.dump();
}

TEST_F(RealTerminal, PausePromptAtTheBottomOfALongBulletinThenGone) {
    Screen s;
    s.feed(err().substr(0, call_->long_pause));
    EXPECT_EQ(s.text(0), "Line 01") << s.dump();
    EXPECT_EQ(s.text(23), "Line 24") << s.dump();
    EXPECT_EQ(s.text(24), "[Hit a key]");
    expect_cells(s, 24, 0, "[Hit a key]", RED, true);
    EXPECT_EQ(s.cursor_row(), 24);
    EXPECT_EQ(s.cursor_col(), 12);

    ASSERT_EQ(err().compare(call_->long_pause, ERASE12.size(), ERASE12), 0);
    s.feed(ERASE12);
    EXPECT_EQ(s.text(24), "") << s.dump();
    EXPECT_EQ(s.cursor_row(), 24);
    EXPECT_EQ(s.cursor_col(), 0);
    EXPECT_EQ(s.text(23), "Line 24");
}

}  // namespace
}  // namespace e2e
