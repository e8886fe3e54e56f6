// Whole-file display and the RIP question to the terminal.
#include <fstream>
#include <sstream>
#include <string>

#include "host_fixture.h"
#include "kit/output/output.h"

namespace {

class PrintfileTest : public ContextTest {
protected:
    std::string show(const char* name) {
        std::string buf(name);
        printfile(buf.data());
        shown_name = buf;
        return fake::take_output();
    }
    std::string shown_name;
};

TEST_F(PrintfileTest, StartsOnAFreshLineUnlessTheScreenWasCleared) {
    tmp.write("BULL1.ASC", "Hello\r\nWorld\r\n");
    clearscreen();
    fake::take_output();
    EXPECT_EQ(show("BULL1.ASC"), "Hello\r\nWorld\r\n");

    sendstr("Menu");
    fake::take_output();
    EXPECT_EQ(show("BULL1.ASC"), "\r\nHello\r\nWorld\r\n");
}

TEST_F(PrintfileTest, EmptyFileShowsOnlyTheLineStart) {
    tmp.write("EMPTY.ASC", "");
    EXPECT_EQ(show("EMPTY.ASC"), "\r\n");
    ctx.at_top_of_screen = 1;
    EXPECT_EQ(show("EMPTY.ASC"), "");
}

TEST_F(PrintfileTest, ZeroByteEndsTheText) {
    tmp.write("NUL.ASC", std::string("before\0after", 12));
    ctx.at_top_of_screen = 1;
    EXPECT_EQ(show("NUL.ASC"), "before");
}

TEST_F(PrintfileTest, ControlCodesAreInterpreted) {
    tmp.write("PAUSE.ASC", "page one\x01Ppage two");
    ctx.at_top_of_screen = 1;
    fake::type("x");
    std::string out = show("PAUSE.ASC");
    EXPECT_EQ(out.rfind("page one", 0), 0u) << out;
    EXPECT_NE(out.find("[Hit a key]"), std::string::npos) << out;
    EXPECT_LT(out.find("[Hit a key]"), out.find("page two"));
    EXPECT_EQ(out.find('\x01'), std::string::npos);
    EXPECT_TRUE(fake::st.keys.empty());
}

TEST_F(PrintfileTest, AbortStopsTheFileButNotWhatFollows) {
    tmp.write("LONG.ASC", "part one\x01Ppart two\r\n");
    ctx.at_top_of_screen = 1;
    fake::type("\x03");   // Ctrl-C at the pause
    std::string out = show("LONG.ASC");
    EXPECT_EQ(out.rfind("part one", 0), 0u);
    EXPECT_EQ(out.find("part two"), std::string::npos) << out;
    EXPECT_EQ(ctx.abort_flag, 0);
    sendstr("Menu");
    EXPECT_EQ(fake::take_output(), "Menu");
}

TEST_F(PrintfileTest, NameIsUpperCasedInPlace) {
    tmp.write("BULL2.ASC", "upper");
    ctx.at_top_of_screen = 1;
    EXPECT_EQ(show("bull2.asc"), "upper");
    EXPECT_EQ(shown_name, "BULL2.ASC");

    EXPECT_EQ(show("missing.asc"), "File not Found: MISSING.ASC\r\n");
    EXPECT_EQ(shown_name, "MISSING.ASC");
}

TEST_F(PrintfileTest, LockedFileIsNotFoundAfterTheWarning) {
    tmp.write("BUSY.ASC", "text");
    OtherProcess other;
    other.hold(tmp.path + "BUSY.ASC", LOCK_EX);
    ctx.at_top_of_screen = 1;
    EXPECT_EQ(show("BUSY.ASC"), "\a\r\nNOPEN: ACCESS DENIED\r\n\aFile not Found: BUSY.ASC\r\n");
}

std::string readart(const std::string& relative) {
    std::ifstream f(std::string(KV_SOURCE_DIR "/tests/fixtures/ansi/") + relative, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST_F(PrintfileTest, ArtEndsAtTheEndOfFileMark) {
    struct Art {
        const char* dir;
        const char* file;
    } arts[] = {{"nail", "n-silove.ans"}, {"burps", "bs-ansilove.ans"}, {"cleaner", "cl!-al05.ans"}};
    for (const Art& art : arts) {
        SCOPED_TRACE(art.file);
        const std::string bytes = readart(std::string(art.dir) + "/" + art.file);
        // The copy goes with its licence.
        tmp.write("LICENSE", readart(std::string(art.dir) + "/LICENSE"));
        const size_t mark = bytes.find('\x1a');
        ASSERT_NE(mark, std::string::npos);
        ASSERT_NE(bytes.find("SAUCE00", mark), std::string::npos);
        tmp.write("ART.ANS", bytes);
        ctx.at_top_of_screen = 1;
        std::string out = show("ART.ANS");
        EXPECT_EQ(out.size(), mark);
        EXPECT_TRUE(out == bytes.substr(0, mark));
        EXPECT_EQ(out.find("SAUCE00"), std::string::npos);
    }
}

class DetectripTest : public ContextTest {};

constexpr const char* kQuery = "\r\x1b[!_\x1b[0t_\r        \r";

TEST_F(DetectripTest, ReplyDecidesTheRipFlag) {
    struct Case {
        std::string reply;
        bool rip;
        size_t left;   // keys still waiting afterwards
    } cases[] = {
        {"RIPSCRIP015400\r", true, 0},
        {"", false, 0},
        {"\x1b[?1;0c", false, 0},
        {"ripscrip015400", false, 0},
        {std::string(112, '.') + "RIPSCRIP", true, 0},
        {std::string(120, '.') + "RIPSCRIP01", false, 10},
        {std::string(113, '.') + "RIPSCRIP", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        support::freshcall();
        ctx.term_flags = TERM_ANSI;
        fake::type(c.reply);
        detectrip();
        EXPECT_EQ(ctx.term_flags, c.rip ? TERM_ANSI | TERM_RIP : TERM_ANSI);
        EXPECT_EQ(fake::st.keys.size(), c.left);
        EXPECT_EQ(fake::take_output(), kQuery);
    }
}

// A Ctrl-C typed ahead, or the break key during the probe's wait, ends the
// wait at once and leaves no abort behind; the keys after it stay waiting.
TEST_F(DetectripTest, CtrlCOrTheBreakKeyEndsTheWait) {
    for (bool typed : {true, false}) {
        SCOPED_TRACE(typed ? "Ctrl-C typed ahead" : "break key");
        support::freshcall();
        ctx.term_flags = TERM_ANSI;
        plat_set_break_handler(onbreak);
        if (typed) {
            fake::type("RIP\x03SCRIP");
        } else {
            fake::st.on_idle = [] {
                if (fake::st.releases == 3) fake::press_break();
            };
        }
        detectrip();
        // The half second, the three letters before it, and no more.
        EXPECT_LE(fake::st.ticks, 12u);
        EXPECT_EQ(ctx.term_flags, TERM_ANSI);
        EXPECT_EQ(ctx.abort_flag, 0);
        EXPECT_EQ(fake::st.keys.size(), typed ? 5u : 0u);
        fake::take_output();
        sendstr("first screen");
        EXPECT_EQ(fake::take_output(), "first screen");
    }
}

TEST_F(DetectripTest, WaitsHalfASecondBeforeReading) {
    // The reply comes in only after the half-second wait has begun.
    fake::st.on_idle = [] {
        if (fake::st.releases == 5) fake::type("RIPSCRIP");
    };
    detectrip();
    EXPECT_EQ(ctx.term_flags & TERM_RIP, TERM_RIP);
    EXPECT_GE(fake::st.releases, 9);
}

}  // namespace
