// Whole calls: the order of a call, every way it ends, the options, and
// the read marks it leaves behind.
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/harness.h"

namespace e2e {
namespace {

// Runs the door as a whole program against throwaway trees and judges it by the bytes it leaves on
// standard error and by KVNOTES.USR. A test builds a tree, lays out its drop file and read marks,
// scripts keys against prompts, runs the door, then compares output and file. The table-driven
// tests keep cases, trees, runs and results in parallel vectors, so one index ties a row to its
// outcome. Trees must be complete before the runs start and stay alive until their files are read
// back. KVNOTES.USR holds 29-byte records, with user n's at offset (n - 1) * 29.
TEST(Call, TypicalCallReadsTheNewBulletinsAndMovesTheMark) {
    Tree t;
    road_tree(t);
    DoorRun r = run_for(t);
    r.steps = {{QUESTION, "Y"}, {MENU, "N"}, {PAUSE, " "}, {PAUSE, " "}, {MENU, "Q"}};
    const time_t before = time(nullptr);
    Result res = run(r);
    const time_t after = time(nullptr);
    ASSERT_TRUE(ended_ok(res));
    // The screen travels on standard error here, so a single byte on standard output fails the
    // call.
    EXPECT_EQ(res.out, "");

    // These expected strings carry no colour codes, so they match the plain text; the checks on
    // the raw bytes further down cover attributes and screen clears.
    const std::string text = plain(res.err);
    EXPECT_TRUE(in_order(text, {"\r            \r", TITLE, "\r\nThere are new bulletins!",
                                "  Would you like to view the bulletins menu (Y/n) ? ", "Yes\r\n",
                                "MENU SCREEN\r\n", "\r\nNew Bulletins: 3, 12\r\n", MENU_PROMPT, "N\r\n",
                                road_text(3), PAUSE + ERASE12, road_text(12), PAUSE + ERASE12,
                                "\r\nNew Bulletins: None\r\n", MENU_PROMPT, "Q\r\n"}));
    // Start: the attribute reset, the RIP query, then a clear screen.
    EXPECT_EQ(res.err.rfind("\x1b[0m\r\x1b[!_\x1b[0t_\x1b[6n\r            \r" + CLS, 0), 0u) << show(res.err);
    // Each bulletin of N comes on a cleared screen from its top line, and
    // the red pause prompt follows it; the attribute is restored after it.
    EXPECT_TRUE(in_order(res.err, {CLS + road_text(3) + PAUSE_RED + ERASE12 + "\x1b[0m",
                                   CLS + road_text(12) + PAUSE_RED + ERASE12 + "\x1b[0m"}));
    // The end: the echo, the attribute reset, the cleared screen, nothing more.
    EXPECT_TRUE(res.err.ends_with("Q\x1b[0m\r\n" + CLS)) << show(res.err);

    const std::string marks = t.get("KVNOTES.USR");
    // The caller is user 7, so the file ends right after the seventh record, at 203 bytes, and the
    // 174 bytes before it belong to users 1 to 6.
    EXPECT_EQ(marks.size(), 7u * 29);
    auto m = mark_at(marks, 7);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->name, "Test Caller");
    // The clock was read on both sides of the run, and both bounds are inclusive because time()
    // counts whole seconds and the call may start and end within one.
    EXPECT_GE(m->time, before);
    EXPECT_LE(m->time, after);
    EXPECT_EQ(marks.substr(0, 6 * 29), std::string(6 * 29, '\0'));
}

// Every way a call ends, and whether the read mark moved.
TEST(Call, EndingsAndTheReadMark) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool nothing_new;
        std::vector<Step> steps;
        int hold_ms;
        std::string ends_with;   // the last bytes of the door output
        bool mark_written;
        // Last and defaulted, so a row names it only when it needs a port; the carrier row sets 1.
        int com_port = 0;
    };
    // The mark moves only in the two rows that leave the menu by a key, Q or Enter. Input that
    // ends at the menu leaves the file as it was, even though the menu was shown. The /NEW row has
    // no steps and a hold of -1, so the door has to finish without a key.
    const std::vector<Case> cases = {
        {"answer No", {}, false, {{QUESTION, "N"}}, 0, "(Y/n) ? \x1b[37mNo\r\n\x1b[0m", false},
        {"/NEW with nothing new", {"/NEW"}, true, {}, -1, "\x1b[0m" + CLS + TITLE + "\r\n", false},
        {"end of input at the menu", {"/NOASK"}, false, {{MENU, ""}}, 0, MENU, false},
        {"carrier lost at the question", {}, false, {{QUESTION, ""}}, 0, QUESTION + "\x1b[37m", false, 1},
        {"menu left", {"/NOASK"}, false, {{MENU, "Q"}}, 0, "Q\x1b[0m\r\n" + CLS + TITLE + "\r\n", true},
        {"Enter leaves like Q", {}, true, {{QUESTION, "\r"}, {MENU, "\r"}}, 0, "\x1b[0m\r\n" + CLS, true},
    };
    // Held by pointer so that a Tree keeps its address while the vector grows; the files are read
    // from these same trees after the runs.
    std::vector<std::unique_ptr<Tree>> trees;
    std::vector<DoorRun> runs;
    std::vector<std::string> before;
    for (const auto& c : cases) {
        trees.push_back(std::make_unique<Tree>());
        const Tree& t = *trees.back();
        DropFile d;
        d.com_port = c.com_port;
        road_tree(t, d);
        // Replaces the file road_tree laid down: six empty records, then user 7 with a mark two
        // hours past T0, which leaves no bulletin newer than the mark.
        if (c.nothing_new) t.put("KVNOTES.USR", std::string(6 * 29, '\0') + mark_record("Test Caller", T0 + 7200));
        // Taken after the mark file has its final content and before the door runs; an earlier
        // copy would make the untouched rows look changed.
        before.push_back(t.get("KVNOTES.USR"));
        DoorRun r = run_for(t);
        r.args = c.args;
        r.steps = c.steps;
        r.hold_ms = c.hold_ms;
        runs.push_back(r);
    }
    auto results = run_all(runs);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Result& res = results[i];
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(ended_ok(res));
        // Matching the tail also proves that nothing more was sent after the expected ending.
        EXPECT_TRUE(res.err.ends_with(c.ends_with)) << show(res.err);
        const std::string after = trees[i]->get("KVNOTES.USR");
        if (c.mark_written) {
            EXPECT_NE(after, before[i]);
            EXPECT_EQ(after.size(), 7u * 29);
        } else {
            EXPECT_EQ(after, before[i]);
        }
    }
    // Nothing of the menu or the RIP query under /NEW with nothing new.
    EXPECT_EQ(results[1].err, "\x1b[0m" + CLS + TITLE + "\r\n");
}

// A caller whose time is used up is put off at the next key wait; callers
// without a time limit are not. These cost real seconds, so they are few.
TEST(Call, TimeUsedUp) {
    struct Case {
        const char* what;
        int level;
        std::string exemptions;
        bool ended;
    };
    // The T counts at any place in the exemptions, here second after F. Level 90 goes untimed with
    // no exemption at all, so level and exemption are tested apart.
    const std::vector<Case> cases = {
        {"level 50, no time left", 50, "", true},
        {"exemption T", 50, "FT", false},
        {"sysop level", 90, "", false},
    };
    std::vector<std::unique_ptr<Tree>> trees;
    std::vector<DoorRun> runs;
    for (const auto& c : cases) {
        trees.push_back(std::make_unique<Tree>());
        DropFile d;
        d.seconds_left = 0;
        d.level = c.level;
        d.exemptions = c.exemptions;
        road_tree(*trees.back(), d);
        DoorRun r = run_for(*trees.back());
        if (c.ended)
            r.hold_ms = -1;   // no key ever comes; only the guard can end it
        else
            r.steps = {{QUESTION, "N", 1000}};
        r.timeout_ms = 6000;
        runs.push_back(r);
    }
    auto results = run_all(runs);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const Result& res = results[i];
        EXPECT_TRUE(ended_ok(res));
        if (cases[i].ended) {
            // The message uses bare line feeds, unlike the CR LF elsewhere, and no attribute reset
            // or cleared screen follows it.
            EXPECT_TRUE(res.err.ends_with("(Y/n) ? \x1b[37m\n\x1b[31mTime's up.\n")) << show(res.err);
            // Well under the 6 second timeout, so the door has ended the call by itself and was
            // not stopped by the harness.
            EXPECT_LT(res.seconds, 3.0);
        } else {
            EXPECT_TRUE(res.err.ends_with("No\r\n\x1b[0m")) << show(res.err);
        }
        // Neither the cut-off caller nor the one who answered No reached the menu, so user 7 still
        // has the T0 mark that road_tree gave.
        EXPECT_EQ(mark_at(trees[i]->get("KVNOTES.USR"), 7)->time, T0);
    }
}

// The options seen from outside: greeting, forced reading, closing title.
TEST(Call, OptionsAndTheirOrder) {
    struct Case {
        std::vector<std::string> args;
        int level;
        bool anything_new;
        bool must;      // Q is refused once
        bool closing;   // closing title line after the last clear screen
    };
    // The first two rows differ only in order: /FORCE after /NOASK takes the closing title away,
    // while /NOASK after /FORCE keeps it. One argument may hold several options, and case does not
    // matter. /FORCE refuses Q only when something is new and the level is 50, not 90.
    const std::vector<Case> cases = {
        {{"/NOASK", "/FORCE"}, 50, true, true, false},
        {{"/FORCE", "/NOASK"}, 50, true, true, true},
        {{"/NOASK/FORCE"}, 50, true, true, false},
        {{"/noask"}, 50, true, false, true},
        {{"/FORCE"}, 90, true, false, false},
        {{"/FORCE"}, 50, false, false, false},
        {{"/NEWS"}, 50, true, false, false},
        {{"/new/noask"}, 50, true, false, true},
    };
    std::vector<std::unique_ptr<Tree>> trees;
    std::vector<DoorRun> runs;
    for (const auto& c : cases) {
        trees.push_back(std::make_unique<Tree>());
        DropFile d;
        d.level = c.level;
        road_tree(*trees.back(), d);
        if (!c.anything_new)
            trees.back()->put("KVNOTES.USR", std::string(6 * 29, '\0') + mark_record("Test Caller", T0 + 7200));
        DoorRun r = run_for(*trees.back());
        r.args = c.args;
        // Q; if refused, N reads both with a key for each pause, then Q.
        r.steps = {{MENU, "QN  Q"}};
        runs.push_back(r);
    }
    auto results = run_all(runs);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Result& res = results[i];
        std::string what;
        for (const auto& a : c.args) what += a + " ";
        SCOPED_TRACE(what + "level " + std::to_string(c.level));
        EXPECT_TRUE(ended_ok(res));
        const std::string text = plain(res.err);
        EXPECT_EQ(text.find("Would you like"), std::string::npos);
        EXPECT_EQ(text.find("new bulletins"), std::string::npos);
        // Once when forced: the first Q is refused, N then reads both bulletins, and the last Q is
        // accepted. In the other rows the first Q leaves and the keys behind it go unused.
        EXPECT_EQ(count(text, "\r\nYou MUST read all NEW bulletins!\r\n"), c.must ? 1u : 0u) << show(text);
        if (c.must) {
            // The list is printed again after the refusal, still naming 3 and 12, and turns to
            // None only once N has shown them.
            EXPECT_TRUE(in_order(text, {"New Bulletins: 3, 12", "MUST", "New Bulletins: 3, 12", "N\r\n",
                                        "New Bulletins: None", "Q\r\n"}));
        }
        if (c.closing) {
            EXPECT_TRUE(res.err.ends_with(CLS + TITLE + "\r\n")) << show(res.err);
        } else {
            // Ending on the clear itself rules out a title line after it.
            EXPECT_TRUE(res.err.ends_with("\x1b[0m\r\n" + CLS)) << show(res.err);
        }
        EXPECT_EQ(trees[i]->get("KVNOTES.USR").size(), 7u * 29);
    }
}

// How the record is placed in KVNOTES.USR, and which records count.
TEST(Call, ReadMarkFile) {
    struct Case {
        const char* what;
        uint16_t user;
        std::string restrictions;
        std::string file;    // KVNOTES.USR before the call
        bool sees_new;       // the greeting says there are new bulletins
        // The larger of the old size and user * 29: user 10 with 3 records grows the file to 290,
        // while user 4 in a file of 10 records leaves it at 290.
        size_t length;       // after the call
        std::vector<std::string> programs = {};   // names the drop file lists
    };
    // Names and times differ from record to record, so one that was moved, swapped or overwritten
    // shows up in the comparison.
    auto others = [](int n) {
        std::string s;
        for (int i = 1; i <= n; ++i) s += mark_record("Someone " + std::to_string(i), T0 + i);
        return s;
    };
    const std::string later = mark_record("Test Caller", T0 + 7200);
    // A later mark hides the bulletins only if its name matches, ignoring case, and the caller
    // lacks restriction G. The last two rows guard the drop file's layout: a G after three program
    // names is still a restriction, but a program named G is not one.
    const std::vector<Case> cases = {
        {"new file, user 1", 1, "", "", true, 29},
        {"new file, user 5", 5, "", "", true, 145},
        {"3 records, user 10", 10, "", others(3), true, 290},
        {"10 records, user 4", 4, "", others(3) + later + others(6), false, 290},
        {"3 records, user 4 not there yet", 4, "", others(3), true, 116},
        {"name differs only in case", 4, "", others(3) + mark_record("TEST caller", T0 + 7200), false, 116},
        {"another user's record", 4, "", others(3) + mark_record("Someone Else", T0 + 7200), true, 116},
        {"restriction G", 4, "AGZ", others(3) + later, true, 116},
        {"restriction g is not G", 4, "g", others(3) + later, false, 116},
        {"restriction G after three program names", 4, "G", others(3) + later, true, 116,
         {"Games", "Chat", "Mail"}},
        {"three program names, no restriction", 4, "", others(3) + later, false, 116, {"Games", "Chat", "G"}},
    };
    std::vector<std::unique_ptr<Tree>> trees;
    std::vector<DoorRun> runs;
    for (const auto& c : cases) {
        trees.push_back(std::make_unique<Tree>());
        DropFile d;
        d.user = c.user;
        d.restrictions = c.restrictions;
        d.programs = c.programs;
        road_tree(*trees.back(), d);
        // An empty string stands for no file at all, so the door has to create it.
        if (c.file.empty())
            trees.back()->remove("KVNOTES.USR");
        else
            trees.back()->put("KVNOTES.USR", c.file);
        DoorRun r = run_for(*trees.back());
        r.steps = {{QUESTION, "Y"}, {MENU, "Q"}};
        runs.push_back(r);
    }
    // One pair of clock readings brackets the whole batch, so the same bounds serve for each row's
    // mark.
    const time_t before = time(nullptr);
    auto results = run_all(runs);
    const time_t after = time(nullptr);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ended_ok(results[i]));
        EXPECT_NE(plain(results[i].err).find(c.sees_new ? "There are new bulletins!" : "No new bulletins."),
                  std::string::npos);
        const std::string file = trees[i]->get("KVNOTES.USR");
        ASSERT_EQ(file.size(), c.length);
        // Each slot is one of three kinds. For user 10 with 3 old records, slots 1 to 3 must be
        // unchanged, 4 to 9 filled with zeros, and 10 holds the new mark.
        for (int n = 1; n <= static_cast<int>(c.length / 29); ++n) {
            auto m = mark_at(file, n);
            if (n == c.user) {
                EXPECT_EQ(m->name, "Test Caller");
                EXPECT_GE(m->time, before);
                EXPECT_LE(m->time, after);
                // The name takes 11 bytes and zeros must fill the field up to byte 25. Without
                // that, writing over "Someone Else", one letter longer, would leave its last "e"
                // behind.
                EXPECT_EQ(file.substr((n - 1) * 29 + 11, 14), std::string(14, '\0'));
            } else if (static_cast<size_t>(n) * 29 <= c.file.size()) {
                EXPECT_EQ(file.substr((n - 1) * 29, 29), c.file.substr((n - 1) * 29, 29)) << "record " << n;
            } else {
                EXPECT_EQ(file.substr((n - 1) * 29, 29), std::string(29, '\0')) << "record " << n;
            }
        }
    }
}

// Keys that arrive together or one by one make the same call.
TEST(Call, KeysTypedAheadOrOneByOne) {
    std::vector<std::unique_ptr<Tree>> trees;
    std::vector<DoorRun> runs;
    // Result 0 is the run with keys typed ahead, result 1 the one with keys sent singly.
    for (bool slow : {false, true}) {
        trees.push_back(std::make_unique<Tree>());
        road_tree(*trees.back());
        trees.back()->put("NEWS.ASC", numbered_lines(30), T0 + 3600);   // bulletin 3 pages once
        DoorRun r = run_for(*trees.back());
        // Y answers the question and N starts reading; the three spaces pass the pause inside
        // bulletin 3, the one at its end and the one after bulletin 12; Q leaves.
        r.steps = {{QUESTION, "YN   Q"}};
        r.one_at_a_time = slow;
        r.key_gap_ms = 20;
        runs.push_back(r);
    }
    auto results = run_all(runs);
    ASSERT_TRUE(ended_ok(results[0]));
    ASSERT_TRUE(ended_ok(results[1]));
    // Byte for byte, so the output may not depend on when a key arrives.
    EXPECT_EQ(results[0].err, results[1].err);
    EXPECT_EQ(count(results[0].err, PAUSE_RED), 3u);
    EXPECT_TRUE(in_order(plain(results[0].err), {"Line 23\r\n" + PAUSE + ERASE12 + "Line 24\r\n", "Line 30\r\n",
                                                 PAUSE + ERASE12, road_text(12), PAUSE + ERASE12, "None"}));
}

// Callers on different nodes leave the bulletins at the same moment; each
// writes its own record of the one shared file.
TEST(Call, TwoNodesWriteTheirMarksAtOnce) {
    constexpr int ROUNDS = 3;
    std::vector<std::unique_ptr<Tree>> trees;
    std::vector<DoorRun> runs;
    for (int round = 0; round < ROUNDS; ++round) {
        trees.push_back(std::make_unique<Tree>(TreeOptions{.nodes = 2}));
        const Tree& t = *trees.back();
        DropFile a, b;
        a.name = "Alice Caller";
        // Alice takes slot 3, 4 or 5 by round and Bob always 8. Whichever record is written first,
        // the file must end up the same: Alice's write may not cut off Bob's, and Bob's may not
        // wipe hers.
        a.user = static_cast<uint16_t>(3 + round);
        b.name = "Bob Caller";
        b.user = 8;
        b.node_number = 2;
        road_tree(t, a);
        // Has to follow road_tree, which lays down a mark file. Without one, bulletins 1 and 2
        // count as new as well as 3.
        t.remove("KVNOTES.USR");
        t.write_xtrn(b, 2);
        // Node 1 is queued before node 2, so results 2 * round and 2 * round + 1 are Alice's and
        // Bob's.
        for (int node : {1, 2}) {
            DoorRun r = run_for(t, node);
            r.args = {"/NOASK"};
            r.steps = {{MENU, "Q"}};
            runs.push_back(r);
        }
    }
    auto results = run_all(runs);
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_TRUE(ended_ok(results[2 * round]));
        EXPECT_TRUE(ended_ok(results[2 * round + 1]));
        // Both saw everything new: neither read the other's mark first.
        EXPECT_NE(plain(results[2 * round].err).find("New Bulletins: 1, 2, 3"), std::string::npos);
        const std::string file = trees[round]->get("KVNOTES.USR");
        // Bob's slot is the highest, so the file is 232 bytes whichever node finished first.
        ASSERT_EQ(file.size(), 8u * 29);
        EXPECT_EQ(mark_at(file, 3 + round)->name, "Alice Caller");
        EXPECT_EQ(mark_at(file, 8)->name, "Bob Caller");
        // The slots between and before the two callers must stay nameless; slot 8 was checked
        // above.
        for (int n = 1; n < 8; ++n) {
            if (n != 3 + round) {
                EXPECT_EQ(mark_at(file, n)->name, "") << "record " << n;
            }
        }
    }
}

}  // namespace
}  // namespace e2e
