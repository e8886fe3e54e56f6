// The keys at a bulletin's pause from outside: Ctrl-C stops the bulletin,
// and so does Ctrl-K, for hosts that never pass Ctrl-C on; at the menu
// prompt Ctrl-K is an ordinary key that does nothing.
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/harness.h"

namespace e2e {
namespace {

TEST(PauseKeys, CtrlKStopsABulletinAsCtrlCDoes) {
    struct Case {
        const char* what;
        std::string keys;   // at the menu: a choice, then what the pause gets
        bool stops;
    };
    const std::vector<Case> cases = {
        {"Ctrl-C", "1\r\x03", true},
        {"Ctrl-K", "1\r\x0b", true},
        {"Ctrl-K at the menu first", "\x0b" "1\r\x0b", true},
        {"space", "1\r ", false},
    };
    std::vector<std::unique_ptr<Tree>> trees;
    std::vector<DoorRun> runs;
    for (const Case& c : cases) {
        trees.push_back(std::make_unique<Tree>());
        const Tree& t = *trees.back();
        t.write_xtrn({});
        t.put("KVNOTES.LST", "TEXT\r\n");
        t.put("TEXT.ASC", numbered_lines(30));
        DoorRun r = run_for(t);
        r.args = {"/NOASK"};
        r.steps = {{MENU, c.keys}, {MENU, "Q"}};
        runs.push_back(r);
    }
    const std::vector<Result> results = run_all(runs);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ended_ok(results[i])) << describe(results[i]);
        const std::string text = plain(results[i].err);
        EXPECT_EQ(count(text, MENU_PROMPT + "1\r\n"), 1u) << show(text);
        EXPECT_TRUE(in_order(text, {MENU_PROMPT + "1\r\n", "Line 23\r\n" + PAUSE}));
        if (c.stops) {
            // The prompt stays, the rest of the bulletin never comes.
            EXPECT_TRUE(in_order(text, {"Line 23\r\n" + PAUSE + "\r\nNew Bulletins: None\r\n" + MENU_PROMPT}));
            EXPECT_EQ(text.find("Line 24"), std::string::npos);
            EXPECT_EQ(count(results[i].err, "\b \b"), 0u);
        } else {
            EXPECT_TRUE(in_order(text, {PAUSE + ERASE12 + "Line 24\r\n", "Line 30\r\n"}));
        }
    }
}

}  // namespace
}  // namespace e2e
