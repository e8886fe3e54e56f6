// The bulletin menu from outside: which bulletins there are and which are
// new, which file of a bulletin a terminal gets, and how a bulletin's text
// reaches the caller.
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/harness.h"

namespace e2e {
namespace {

struct File {
    std::string name;
    std::string text;
    time_t mtime;
};

TEST(Menu, Catalogue) {
    constexpr time_t OLD = T0 - 100, NEW = T0 + 100;
    struct Case {
        const char* what;
        std::optional<std::string> list;   // KVNOTES.LST
        std::vector<File> files;
        std::string new_line;              // after "New Bulletins: "
        std::string keys;                  // typed at the first menu prompt
        std::string shows;                 // text the keys bring up
    };
    const std::vector<Case> cases = {
        {"tab starts a comment", "news\tthe news of the week  \r\n", {{"NEWS.ASC", "News text\r\n", NEW}},
         "1", "1\r", "News text"},
        {"blank line keeps its number", "A\r\n\r\nC\r\n", {{"A.ASC", "a", NEW}, {"C.ASC", "c", NEW}},
         "1, 3", "2\r", "That bulletin doesn't exist!"},
        {"own extension", "welcome.txt\r\n",
         {{"WELCOME.TXT", "Welcome text\r\n", NEW}, {"WELCOME.ASC", "wrong file\r\n", NEW}}, "1", "1\r",
         "Welcome text"},
        {"last line without line end", "A\r\nB", {{"A.ASC", "a", NEW}, {"B.ASC", "b", NEW}}, "1, 2", "", ""},
        {"listed file missing", "A\r\nGONE\r\n", {{"A.ASC", "a", NEW}}, "1", "2\r",
         "That bulletin doesn't exist!"},
        {"door's files in any case", "Notes\r\n", {{"notes.asc", "Notes text\r\n", NEW}}, "1", "1\r",
         "Notes text"},
        {"directory part in the list", "SUB\\INFO\r\n", {{"SUB/INFO.ASC", "Info text\r\n", NEW}}, "1", "1\r",
         "Info text"},
        {"equal time is not new", "A\r\nB\r\nC\r\n",
         {{"A.ASC", "a", T0}, {"B.ASC", "b", T0 + 2}, {"C.ASC", "c", OLD}}, "2", "", ""},
        {"scan: BULLET01 and BULLET7", std::nullopt,
         {{"BULLET01.ASC", "first\r\n", NEW}, {"BULLET7.ASC", "seventh\r\n", NEW}}, "1, 7", "7\r", "seventh"},
        {"scan: BULLET1 and BULLET01 are one bulletin", std::nullopt,
         {{"BULLET1.ASC", "one\r\n", OLD}, {"BULLET01.ASC", "one\r\n", NEW}}, "1", "", ""},
        {"scan: old files are not new", std::nullopt,
         {{"BULLET2.ASC", "two\r\n", OLD}, {"BULLET3.ASC", "three\r\n", NEW}}, "3", "2\r", "two"},
        {"list beats scan", "X\r\n", {{"X.ASC", "x\r\n", NEW}, {"BULLET05.ASC", "five\r\n", NEW}}, "1", "5\r",
         "That bulletin doesn't exist!"},
        {"nothing at all", std::nullopt, {}, "None", "", ""},
    };
    std::vector<std::unique_ptr<Tree>> trees;
    std::vector<DoorRun> runs;
    for (const auto& c : cases) {
        trees.push_back(std::make_unique<Tree>());
        const Tree& t = *trees.back();
        t.write_xtrn({});
        t.put("KVNOTES.USR", std::string(6 * 29, '\0') + mark_record("Test Caller", T0));
        if (c.list) t.put("KVNOTES.LST", *c.list);
        for (const auto& f : c.files) t.put(f.name, f.text, f.mtime);
        DoorRun r = run_for(t);
        r.args = {"/NOASK"};
        r.steps = {{MENU, c.keys + "Q"}};
        runs.push_back(r);
    }
    auto results = run_all(runs);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(ended_ok(results[i]));
        const std::string text = plain(results[i].err);
        EXPECT_TRUE(in_order(text, {"\r\nNew Bulletins: " + c.new_line + "\r\n", MENU_PROMPT}));
        if (!c.shows.empty()) {
            EXPECT_TRUE(in_order(text, {MENU_PROMPT, c.shows, MENU_PROMPT, "Q\r\n"}));
        }
    }
}

// The menu's commands: L, a number without a bulletin, picking by number
// (no pause after it), N with nothing left, and Enter to leave.
TEST(Menu, Commands) {
    Tree t;
    road_tree(t);
    t.remove("FILES.ASC");   // bulletin 4 is listed but has no file
    DoorRun r = run_for(t);
    r.args = {"/NOASK"};
    r.steps = {{MENU, "L4\r3\r12N\r"}};
    Result res = run(r);
    ASSERT_TRUE(ended_ok(res));
    EXPECT_TRUE(in_order(plain(res.err),
                         {"MENU SCREEN\r\n", "New Bulletins: 3, 12\r\n", MENU_PROMPT + "L\r\n",
                          "\r\nMENU SCREEN\r\n", "New Bulletins: 3, 12\r\n", MENU_PROMPT + "4\r\n",
                          "\r\nThat bulletin doesn't exist!\r\n", "New Bulletins: 3, 12\r\n",
                          MENU_PROMPT + "3\r\n", road_text(3) + "\r\nNew Bulletins: 12\r\n",
                          MENU_PROMPT + "12\r\n", road_text(12) + "\r\nNew Bulletins: None\r\n",
                          MENU_PROMPT + "N\r\n", "\r\nNo new bulletins!\r\n", "New Bulletins: None\r\n",
                          MENU_PROMPT + "\r\n"}));
    // The menu again after L comes below the prompt, without a clear screen.
    EXPECT_TRUE(in_order(res.err, {"L\x1b[0m\r\n\r\nMENU SCREEN"}));
    EXPECT_EQ(count(res.err, PAUSE), 0u);
    EXPECT_EQ(t.get("KVNOTES.USR").size(), 7u * 29);
}

// The richest variant that the terminal shows, for the menu screen and for
// a bulletin alike.
TEST(Menu, VariantForTheTerminal) {
    struct Case {
        const char* what;
        std::string ansi;         // line 10 of the drop file
        std::string reply;        // typed in answer to the RIP query
        std::string files;        // which of R, A, P (RIP, ANSI, plain) exist
        char expect;              // the variant shown
    };
    const std::vector<Case> cases = {
        {"RIP colour terminal", "Y", "RIPSCRIP015400", "RAP", 'R'},
        {"ANSI colour terminal", "Y", "", "RAP", 'A'},
        {"ANSI, a cursor report alone", "Y", "\x1b[1;1R", "RAP", 'A'},
        {"RIP without ANSI", "N", "RIPSCRIP015400", "RAP", 'R'},
        {"RIP, no RIP files", "Y", "RIPSCRIP015400", "AP", 'A'},
        {"RIP, only plain files", "N", "RIPSCRIP015400", "P", 'P'},
        {"ANSI monochrome", "M", "", "RAP", 'A'},
        {"plain terminal", "N", "", "RAP", 'P'},
        {"lower-case y is plain", "y", "", "RAP", 'P'},
        {"ANSI, only plain files", "Y", "", "P", 'P'},
    };
    std::vector<std::unique_ptr<Tree>> trees;
    std::vector<DoorRun> runs;
    for (const auto& c : cases) {
        trees.push_back(std::make_unique<Tree>());
        const Tree& t = *trees.back();
        DropFile d;
        d.ansi = c.ansi;
        t.write_xtrn(d);
        t.put("KVNOTES.LST", "INFO\r\n");
        const std::pair<char, const char*> kinds[] = {{'R', "RIP"}, {'A', "ANS"}, {'P', "ASC"}};
        for (auto [k, ext] : kinds) {
            if (c.files.find(k) == std::string::npos) continue;
            t.put(std::string("BULLETIN.") + ext, std::string("menu-") + ext + "\r\n");
            t.put(std::string("INFO.") + ext, std::string("info-") + ext + "\r\n");
        }
        DoorRun r = run_for(t);
        r.args = {"/NOASK"};
        // The reply goes out while the door waits for it, the keys after.
        r.steps = {{"\x1b[0t_", c.reply}, {MENU, "1\rQ"}};
        runs.push_back(r);
    }
    auto results = run_all(runs);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ended_ok(results[i]));
        const std::string text = plain(results[i].err);
        const std::string ext = c.expect == 'R' ? "RIP" : c.expect == 'A' ? "ANS" : "ASC";
        EXPECT_TRUE(in_order(text, {"menu-" + ext, MENU_PROMPT + "1\r\n", "info-" + ext, MENU_PROMPT}));
        EXPECT_EQ(count(text, "menu-"), 1u) << show(text);
        EXPECT_EQ(count(text, "info-"), 1u) << show(text);
        // The reply was taken by the query, not as keys at the menu.
        EXPECT_EQ(text.find("doesn't exist"), std::string::npos);
        // A terminal without ANSI gets no colours; a form feed clears it.
        if (c.ansi != "Y" && c.ansi != "M") {
            EXPECT_EQ(results[i].err.find("\x1b[0m"), std::string::npos);
            EXPECT_EQ(results[i].err.find("\x1b[2J"), std::string::npos);
            EXPECT_NE(results[i].err.find('\x0c'), std::string::npos);
        }
    }
}

// How a bulletin's bytes reach the caller: a zero byte ends the text, the
// pause code pauses, a long text pages, and Ctrl-C at a pause drops the
// rest of the bulletin but not the menu after it.
TEST(Menu, BulletinText) {
    struct Case {
        const char* what;
        std::string text;
        std::string keys;          // after picking bulletin 1
        std::vector<std::string> shows;
        std::vector<std::string> hidden;
    };
    const std::vector<Case> cases = {
        {"zero byte ends the text", std::string("BEFORE ZERO\r\n\0AFTER ZERO\r\n", 26), "",
         {"BEFORE ZERO\r\n\r\nNew Bulletins"}, {"AFTER ZERO"}},
        {"pause code", "PART ONE\x01PPART TWO\r\n", " ", {"PART ONE" + PAUSE + ERASE12 + "PART TWO\r\n"},
         {"\x01"}},
        {"long bulletin pages", numbered_lines(50), "  ",
         {"Line 23\r\n" + PAUSE + ERASE12 + "Line 24\r\n", "Line 46\r\n" + PAUSE + ERASE12 + "Line 47\r\n",
          "Line 50\r\n\r\nNew Bulletins"},
         {}},
        {"Ctrl-C at the pause", numbered_lines(50), "\x03",
         {"Line 23\r\n" + PAUSE + "\r\nNew Bulletins: None\r\n" + MENU_PROMPT + "Q\r\n"}, {"Line 24"}},
    };
    std::vector<std::unique_ptr<Tree>> trees;
    std::vector<DoorRun> runs;
    for (const auto& c : cases) {
        trees.push_back(std::make_unique<Tree>());
        const Tree& t = *trees.back();
        t.write_xtrn({});
        t.put("KVNOTES.LST", "TEXT\r\n");
        t.put("TEXT.ASC", c.text);
        DoorRun r = run_for(t);
        r.args = {"/NOASK"};
        r.steps = {{MENU, "1\r" + c.keys + "Q"}};
        runs.push_back(r);
    }
    auto results = run_all(runs);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ended_ok(results[i]));
        const std::string text = plain(results[i].err);
        for (const auto& s : c.shows) EXPECT_TRUE(in_order(text, {MENU_PROMPT + "1\r\n", s}));
        for (const auto& s : c.hidden) EXPECT_EQ(text.find(s), std::string::npos) << show(s);
    }
    // At the aborted pause the prompt stays: no erasing follows it.
    EXPECT_EQ(count(results[3].err, "\b \b"), 0u);
    EXPECT_EQ(count(results[3].err, PAUSE), 1u);
}

}  // namespace
}  // namespace e2e
