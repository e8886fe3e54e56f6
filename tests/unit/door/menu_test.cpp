#include <unistd.h>

#include "kit/output/output.h"
#include "tests/unit/door/door_fixture.h"

namespace {

using doortest::count;
using doortest::DoorTest;

constexpr const char* MUST = "You MUST read all NEW bulletins!";
constexpr const char* MISSING = "That bulletin doesn't exist!";

struct MenuTest : DoorTest {
    BulletinCatalog cat{};

    void SetUp() override {
        DoorTest::SetUp();
        dir.write("BULLETIN.ASC", "[menu screen]\r\n");
        entry(3, "B3", true);
        dir.write("B3.ASC", "[bulletin three]\r\n");
        entry(12, "B12", true);
        dir.write("B12.ASC", "[bulletin twelve]\r\n");
        entry(5, "B5", false);
        dir.write("B5.ASC", "[bulletin five]\r\n");
    }
    void entry(int n, const char* name, bool is_new) {
        std::snprintf(cat.entry[n].name, CATALOG_NAME_SIZE, "%s", name);
        cat.entry[n].is_new = is_new ? 1 : 0;
    }
    // Runs the menu to its end; the output it produced.
    std::string menu(const std::string& keys, DoorOptions options = 0) {
        fake::take_output();
        withkeys(keys, [&] { bulletinmenu(&cat, options); });
        return fake::take_output();
    }
};

std::string menuline(const std::string& listed) { return "\r\nNew Bulletins: " + listed + "\r\n"; }

TEST_F(MenuTest, MenuLineListsNewBulletinsAndPickingOneClearsIt) {
    std::string out = menu("3\r5\rQ");
    EXPECT_EQ(count(out, "[menu screen]"), 1u);
    EXPECT_EQ(count(out, "[bulletin three]"), 1u);
    EXPECT_EQ(count(out, "[bulletin five]"), 1u);
    // First menu line, then after 3: only 12 left; 5 was not new.
    size_t first = out.find(menuline("3, 12"));
    size_t b3 = out.find("\f[bulletin three]\r\n" + menuline("12"));
    size_t b5 = out.find("\f[bulletin five]\r\n" + menuline("12"));
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_NE(b3, std::string::npos) << out;
    EXPECT_NE(b5, std::string::npos) << out;
    EXPECT_LT(first, b3);
    EXPECT_LT(b3, b5);
    EXPECT_FALSE(cat.entry[3].is_new);
    EXPECT_TRUE(cat.entry[12].is_new);
    EXPECT_EQ(count(out, "[Hit a key]"), 0u);  // no pause after a picked bulletin
}

TEST_F(MenuTest, PromptText) {
    std::string out = menu("Q");
    EXPECT_EQ(out, "\f[menu screen]\r\n" + menuline("3, 12") +
                       "Bulletin to Read [#, New, List, Quit]: Q\r\n");
}

TEST_F(MenuTest, NewWalkShowsEachWithAPause) {
    entry(20, "GONE", true);  // flagged but without files: passed over, stays flagged
    std::string out = menu("n  Q");
    size_t b3 = out.find("\f[bulletin three]\r\n");
    size_t pause1 = out.find("[Hit a key]", b3);
    size_t b12 = out.find("\f[bulletin twelve]\r\n", pause1);
    size_t pause2 = out.find("[Hit a key]", b12);
    size_t after = out.find(menuline("20"), pause2);
    EXPECT_NE(b3, std::string::npos) << out;
    EXPECT_NE(pause1, std::string::npos) << out;
    EXPECT_NE(b12, std::string::npos) << out;
    EXPECT_NE(pause2, std::string::npos) << out;
    EXPECT_NE(after, std::string::npos) << out;
    EXPECT_EQ(count(out, "[Hit a key]"), 2u);
    EXPECT_EQ(count(out, "No new bulletins!"), 0u);
    EXPECT_TRUE(cat.entry[20].is_new);
}

TEST_F(MenuTest, NewWalkEndsWithNone) {
    std::string out = menu("N  NQ");
    size_t none = out.find(menuline("None"));
    EXPECT_NE(none, std::string::npos) << out;
    EXPECT_NE(out.find("\r\nNo new bulletins!\r\n", none), std::string::npos) << out;
}

TEST_F(MenuTest, ListShowsTheMenuScreenAgainWithoutClearing) {
    std::string out = menu("LQ");
    EXPECT_EQ(count(out, "[menu screen]"), 2u);
    EXPECT_EQ(count(out, "\f"), 1u);
    // The second showing starts on a fresh line after the echoed L.
    EXPECT_NE(out.find("L\r\n\r\n[menu screen]"), std::string::npos) << out;
}

TEST_F(MenuTest, EnterActsAsQuit) {
    std::string out = menu("\r");
    EXPECT_EQ(count(out, "Bulletin to Read"), 1u);
}

TEST_F(MenuTest, MissingBulletins) {
    entry(8, "NOFILES", false);
    // 4: empty entry; 8: no file; 99: past everything listed.
    std::string out = menu("4\r8\r99Q");
    EXPECT_EQ(count(out, std::string("\r\n") + MISSING + "\r\n"), 3u);
    EXPECT_EQ(count(out, "\f"), 1u);  // nothing shown means no clear screen
}

TEST_F(MenuTest, LastNumberCanBePickedAndShown) {
    entry(99, "B99", true);
    dir.write("B99.ASC", "[bulletin 99]\r\n");
    std::string out = menu("99Q");
    EXPECT_EQ(count(out, "[bulletin 99]"), 1u) << out;
    EXPECT_EQ(count(out, MISSING), 0u) << out;
    EXPECT_FALSE(cat.entry[99].is_new);
}

TEST_F(MenuTest, NoMenuScreen) {
    std::remove("BULLETIN.ASC");
    std::string out = menu("Q");
    EXPECT_EQ(out.rfind("\f" + menuline("3, 12"), 0), 0u) << out;
}

TEST_F(MenuTest, ForcedReading) {
    struct Case {
        int8_t level;
        const char* keys;
        size_t refusals;
    };
    const Case cases[] = {
        {50, "Q3\rQN Q", 2},     // refused until the menu line shows None
        {50, "QN  Q", 1},
        {-56, "QN  Q", 1},      // a level of 200 counts as -56, below the sysop's
        {89, "\rN  Q", 1},      // Enter is Q and is refused too
        {90, "Q", 0},
        {127, "Q", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("level ") + std::to_string(c.level) + " keys " + c.keys);
        entry(3, "B3", true);
        entry(12, "B12", true);
        ctx.security_level = c.level;
        std::string out = menu(c.keys, OPT_FORCE | OPT_NOASK);
        EXPECT_EQ(count(out, std::string("\r\n") + MUST + "\r\n"), c.refusals) << out;
    }
}

// Ctrl-C or the break key ends the choice as Q; under /FORCE the refusal is
// shown and the menu waits for the next key instead of spinning.
TEST_F(MenuTest, BreakUnderForceIsRefusedAndWaitsAgain) {
    alarm(20);  // a spinning menu ends the program instead of hanging it
    std::string out = menu("\x03N  Q", OPT_FORCE | OPT_NOASK);
    EXPECT_EQ(count(out, std::string("\r\n") + MUST + "\r\n"), 1u) << out;
    EXPECT_EQ(count(out, "Bulletin to Read"), 3u) << out;

    // The break key itself, arriving while the menu waits for its choice.
    entry(3, "B3", true);
    fake::st.break_handler = onbreak;
    int idles = 0;
    fake::st.on_idle = [&] {
        if (++idles != 1) return;
        fake::press_break();
        fake::type("?N  Q");  // the break stands in for the first key taken
    };
    out = menu("", OPT_FORCE | OPT_NOASK);
    fake::st.on_idle = nullptr;
    alarm(0);
    EXPECT_EQ(count(out, MUST), 1u) << out;
    EXPECT_EQ(count(out, "[bulletin three]"), 1u) << out;
}

TEST_F(MenuTest, ForceWithNothingNewLeavesAtOnce) {
    entry(3, "B3", false);
    entry(12, "B12", false);
    std::string out = menu("Q", OPT_FORCE);
    EXPECT_EQ(count(out, MUST), 0u);
    EXPECT_NE(out.find(menuline("None")), std::string::npos);
}

TEST_F(MenuTest, QuitWithoutForceLeavesWithNewBulletins) {
    ctx.security_level = 10;
    std::string out = menu("Q", OPT_NOASK | OPT_NEW);
    EXPECT_EQ(count(out, MUST), 0u);
}

TEST_F(MenuTest, VariantChoice) {
    struct Case {
        uint8_t flags;
        const char* files;  // R, A, P: which of .RIP, .ANS, plain exist
        const char* shown;  // "" for none
    };
    const Case cases[] = {
        {TERM_RIP | TERM_ANSI, "RAP", "rip"},
        {TERM_RIP | TERM_ANSI, "AP", "ans"},
        {TERM_RIP | TERM_ANSI, "RP", "rip"},
        {TERM_RIP | TERM_ANSI, "P", "plain"},
        {TERM_RIP, "RAP", "rip"},  // RIP alone still gets RIP
        {TERM_RIP, "AP", "plain"},
        {TERM_ANSI, "RAP", "ans"},
        {TERM_ANSI, "R", ""},
        {TERM_ANSI | TERM_COLOR, "RP", "plain"},
        {0, "RA", ""},
        {0, "RAP", "plain"},
    };
    for (bool menu_screen : {true, false}) {
        const std::string base = menu_screen ? "BULLETIN" : "WELCOME.TXT";
        const std::string plain = menu_screen ? "BULLETIN.ASC" : "WELCOME.TXT";
        for (const Case& c : cases) {
            entry(40, "WELCOME.TXT", true);
            SCOPED_TRACE(base + " files " + c.files + " flags " + std::to_string(c.flags));
            std::remove((base + ".RIP").c_str());
            std::remove((base + ".ANS").c_str());
            std::remove(plain.c_str());
            std::string f = c.files;
            if (f.find('R') != std::string::npos) dir.write(base + ".RIP", "<rip>");
            if (f.find('A') != std::string::npos) dir.write(base + ".ANS", "<ans>");
            if (f.find('P') != std::string::npos) dir.write(plain, "<plain>");
            ctx.term_flags = c.flags;
            ctx.line_counter = 0;  // no pause before the clear screen
            fake::take_output();
            bool shown = true;
            if (menu_screen)
                showmenufile();
            else
                shown = showbulletin(&cat, 40);
            std::string out = fake::take_output();
            std::string want = c.shown;
            for (std::string v : {"rip", "ans", "plain"})
                EXPECT_EQ(count(out, "<" + v + ">"), v == want ? 1u : 0u) << out;
            if (!menu_screen) {
                EXPECT_EQ(shown, !want.empty());
                EXPECT_EQ(cat.entry[40].is_new != 0, want.empty());
            }
        }
    }
}

}  // namespace
