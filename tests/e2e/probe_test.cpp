// The terminal probe at the start of a call: the answers that end it, keys
// typed while it waits, a cursor report that comes too late, and hosts whose
// drop file makes it needless.
#include <string>
#include <vector>

#include "tests/e2e/fixtures.h"

namespace e2e {
namespace {

const std::string REPORT = "\x1b[24;1R";

// A Ctrl-C typed ahead ends the probe's wait at once: the first screen
// comes at the probe's half second, whole, and the call goes on as ever.
TEST(Probe, CtrlCTypedAheadEndsTheWaitAndTheFirstScreenComesWhole) {
    Tree t;
    road_tree(t);
    DoorRun r = run_for(t);
    r.steps = {{"", "\x03"}, {QUESTION, "N"}};
    Result res = run(r);
    ASSERT_TRUE(ended_ok(res)) << describe(res);
    EXPECT_LT(res.seconds, 2.0);
    EXPECT_TRUE(in_order(res.err, {"\x1b[0t_\x1b[6n\r            \r", CLS, TITLE, "There are new bulletins!",
                                   QUESTION, "No\r\n"}))
        << show(res.err);
}

// At the menu prompt (/NOASK): keys typed with the terminal's answers read
// a bulletin; a cursor report, in time or after the wait gave up on it,
// types nothing.
TEST(Probe, AnswersAreNoKeysAndKeysTypedMeanwhileAreKept) {
    struct Case {
        const char* what;
        std::string answer;
        int delay_ms;
        bool reads_one;
    } cases[] = {
        {"a report at once", REPORT, 0, false},
        {"keys, then the report", "1\r" + REPORT, 0, true},
        {"a RIP reply and the report, keys after", "RIPSCRIP015400" + REPORT + "1\r", 0, true},
        {"a report after the wait", REPORT, 900, false},
        {"keys, and a report after the wait", "1\r", 0, true},
    };
    std::vector<std::unique_ptr<Tree>> trees;
    std::vector<DoorRun> runs;
    for (const Case& c : cases) {
        trees.push_back(std::make_unique<Tree>());
        road_tree(*trees.back());
        DoorRun r = run_for(*trees.back());
        r.args = {"/NOASK"};
        r.steps = {{"\x1b[6n", c.answer, c.delay_ms}};
        if (c.reads_one) r.steps.push_back({MENU, ""});
        // The last case's report comes at the second menu prompt.
        if (&c == &cases[4])
            r.steps.insert(r.steps.end(), {{MENU, REPORT, 900}, {"", "Q", 200}});
        else
            r.steps.push_back({MENU, "Q"});
        runs.push_back(r);
    }
    auto results = run_all(runs);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const Result& res = results[i];
        ASSERT_TRUE(ended_ok(res)) << describe(res);
        const std::string text = plain(res.err);
        if (c.reads_one)
            EXPECT_TRUE(in_order(text, {MENU_PROMPT + "1\r\n", road_text(1), MENU_PROMPT + "Q\r\n"})) << show(text);
        else
            EXPECT_TRUE(in_order(text, {"MENU SCREEN", MENU_PROMPT + "Q\r\n"})) << show(text);
        EXPECT_EQ(count(text, MENU_PROMPT), c.reads_one ? 2u : 1u) << show(text);
        EXPECT_EQ(text.find("doesn't exist"), std::string::npos) << show(text);
    }
}

// DOOR32.SYS says whether the terminal shows RIP: nothing is asked, and the
// first screen is the door's first output after its attribute reset.
TEST(Probe, Door32SysCallsAreNotProbed) {
    std::vector<std::unique_ptr<Tree>> trees;
    std::vector<DoorRun> runs;
    for (const char* emulation : {"0", "1", "3"}) {
        trees.push_back(std::make_unique<Tree>());
        const Tree& t = *trees.back();
        door32_tree(t, "0", "0");
        std::string d = read_file(t.node(1) + "DOOR32.SYS");
        d.replace(d.rfind("1\r\n1\r\n"), 1, emulation);
        write_file(t.node(1) + "DOOR32.SYS", d);
        DoorRun r = run_for(t);
        r.screen_on_stdout = true;
        r.steps = {{QUESTION, "N"}};
        runs.push_back(r);
    }
    auto results = run_all(runs);
    for (const Result& res : results) {
        ASSERT_TRUE(ended_ok(res)) << describe(res);
        EXPECT_EQ(res.out.find("\x1b[!"), std::string::npos) << show(res.out);
        EXPECT_EQ(res.out.find("\x1b[6n"), std::string::npos) << show(res.out);
        EXPECT_TRUE(in_order(plain(res.out), {TITLE, QUESTION, "No\r\n"})) << show(res.out);
    }
}

}  // namespace
}  // namespace e2e
