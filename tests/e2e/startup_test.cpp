// Start-up as the host sees it: the command line, where the node directory
// comes from, the drop files, and how the loader fails.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "door/door.h"
#include "tests/e2e/fixtures.h"
#include "tests/e2e/harness.h"

namespace e2e {
namespace {

TEST(Startup, UsageTextIsTheDoorOutputAndNothingElseHappens) {
    Tree t;   // no drop file at all: "/?" must not look for one
    DoorRun r = run_for(t);
    r.args = {"/?", "/NOASK"};
    Result res = run(r);
    ASSERT_TRUE(ended_ok(res));
    EXPECT_EQ(res.err,
              "\r\nKorvel Bulletins v" KV_VERSION "/VOVU v2.34  " KV_NOTICE
              "\r\nUsage: KVNOTES [options]\r\n"
              "\r\nOptions: /NOASK = Don't ask to see the bulletin menu\r\n"
              "         /FORCE = Force users to read new bulletins\r\n"
              "         /NEW   = Only enter the bulletins menu if there are new bulletins\r\n");
    EXPECT_EQ(res.out, "");
    EXPECT_FALSE(t.exists("KVNOTES.USR"));
}

// Joined straight onto a directory that ends in its separator, hence the leading space. Both texts
// end in a bare LF, unlike the CR LF of the loader's "Error opening" messages.
const std::string LOOKED_FOR = " (looked for XTRN.DAT, DOOR32.SYS, DOOR.SYS, DORINFO1.DEF).\n";
const std::string RUN_HINT =
    "Run the door in its bulletin directory with the node directory or the drop file as its argument.\n";

// Each way of naming the node directory, with the result it must have.
TEST(Startup, NodeDirectoryFromEnvironmentAndArguments) {
    // EMPTY is also passed without a separator, yet the expected message shows one after it, so
    // the door has to add it there as well as for BARE.
    enum Dir { NODE, BARE, EMPTY, NONE };   // BARE: the node without its separator
    struct Case {
        const char* what;
        Dir env;
        std::vector<Dir> args;
        bool runs;   // otherwise XTRN.DAT is not found in the EMPTY directory
    };
    // The precedence rows set a good directory against a bad one, so that only the right order
    // gives the expected result. With EMPTY in the environment and BARE as the argument, the door
    // runs only if the argument is used; NODE with EMPTY fails for the same reason. In the row
    // with two arguments, taking the first would end in the empty directory.
    const std::vector<Case> cases = {
        {"environment with separator", NODE, {}, true},
        {"environment without separator", BARE, {}, true},
        {"argument beats environment", EMPTY, {BARE}, true},
        {"argument beats a good environment", NODE, {EMPTY}, false},
        {"last argument wins", NONE, {EMPTY, NODE}, true},
        {"nothing names it", NONE, {}, false},
    };
    // The trees must outlive the loop that fills them, because the doors start later in run_all
    // and the expected messages ask each tree for its root.
    std::vector<std::unique_ptr<Tree>> trees;
    std::vector<DoorRun> runs;
    for (const auto& c : cases) {
        trees.push_back(std::make_unique<Tree>());
        const Tree& t = *trees.back();
        road_tree(t);
        // The directory exists but holds none of the four drop files, so the failure comes from
        // the search and not from a missing directory.
        write_file(t.root() + "/empty/.keep", "");
        auto path = [&](Dir d) -> std::string {
            const std::string node = t.node(1);
            switch (d) {
            case NODE: return node;
            // Cuts exactly one character, which relies on node() ending in a single separator.
            case BARE: return node.substr(0, node.size() - 1);
            case EMPTY: return t.root() + "/empty";
            default: return "";
            }
        };
        DoorRun r = run_for(t);
        // NONE becomes nullopt and not an empty string, so that "no variable" stays distinct from
        // a variable with an empty value.
        r.sbbsnode = c.env == NONE ? std::nullopt : std::optional<std::string>(path(c.env));
        r.args = {"/NOASK"};
        for (Dir d : c.args) r.args.push_back(path(d));
        if (c.runs) r.steps = {{MENU, "Q"}};
        runs.push_back(r);
    }
    auto results = run_all(runs);
    // Cases, trees and results are matched by index, so the loop above must push exactly one tree
    // and one run for each case.
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Result& res = results[i];
        SCOPED_TRACE(c.what);
        if (c.runs) {
            EXPECT_TRUE(ended_ok(res));
            EXPECT_TRUE(in_order(plain(res.err), {"New Bulletins: 3, 12"}));
            EXPECT_EQ(res.out, "");
        } else {
            EXPECT_EQ(res.status, 1) << describe(res);
            // With a directory, the message names it and every drop file
            // looked for there.
            const std::string want =
                c.args.empty() && c.env == NONE
                    ? "Can't open XTRN.DAT\n"
                    : "No drop file in " + trees[i]->root() + "/empty/" + LOOKED_FOR + RUN_HINT;
            // Two cases get here. "argument beats a good environment" must name the empty
            // directory, while "nothing names it" has no directory to report and gets the short
            // message. Both fail before any door output, so the error stream stays empty.
            EXPECT_EQ(res.out, want) << describe(res);
            EXPECT_EQ(res.err, "");
        }
    }
}

// "/?" anywhere but first is an option argument that matches nothing.
TEST(Startup, UsageOnlyWhenFirst) {
    Tree t;
    road_tree(t);
    DoorRun r = run_for(t);
    r.args = {"/NOASK", "/?"};
    r.steps = {{MENU, "Q"}};
    Result res = run(r);
    ASSERT_TRUE(ended_ok(res));
    EXPECT_EQ(res.err.find("Usage:"), std::string::npos);
    // The same "/?" that prints the usage text when it comes first must leave the call undisturbed
    // here, right through to the menu and its Q.
    EXPECT_TRUE(in_order(plain(res.err), {"New Bulletins: 3, 12", MENU_PROMPT, "Q\r\n"}));
}

TEST(Startup, LoaderFailuresEndWithStatusOne) {
    struct Row {
        const char* what;
        int kind;
    };
    // kind 0: no XTRN.DAT; 1: no NODE.DAB; 2: no NAME.DAT; 3: absolute
    // control directory longer than its field's 127 characters.
    const std::vector<Row> rows = {{"XTRN.DAT missing", 0}, {"NODE.DAB missing", 1},
                                   {"NAME.DAT missing", 2}, {"control dir longer than 127", 3}};
    std::vector<std::unique_ptr<Tree>> trees;
    std::vector<DoorRun> runs;
    std::vector<std::string> outs, errs;
    for (const auto& row : rows) {
        trees.push_back(std::make_unique<Tree>());
        Tree& t = *trees.back();
        DropFile d;
        std::string out, err;
        switch (row.kind) {
        case 0:
            out = "No drop file in " + t.node(1) + LOOKED_FOR + RUN_HINT;
            break;
        case 1:
            t.write_xtrn(d);
            std::filesystem::remove(t.ctrl() + "NODE.DAB");
            err = "\x1b[0m\r\n\aError opening " + t.ctrl() + "NODE.DAB\r\n";
            break;
        case 2:
            t.write_xtrn(d);
            std::filesystem::remove(t.data() + "USER/NAME.DAT");
            out = "\r\n\aError opening " + t.data() + "USER/NAME.DAT\r\n";
            err = "\x1b[0m";
            break;
        case 3: {
            d.control_dir = t.root() + "/CTRL";
            while (d.control_dir.size() < 128) d.control_dir += "/../CTRL";
            d.control_dir += "/";
            t.write_xtrn(d);
            out = "Directory on line 5 of " + t.node(1) + "XTRN.DAT is longer than 127 characters\n";
            break;
        }
        }
        DoorRun r = run_for(t);
        r.args = {"/NOASK"};
        runs.push_back(r);
        outs.push_back(out);
        errs.push_back(err);
    }
    auto results = run_all(runs);
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].what);
        EXPECT_EQ(results[i].status, 1) << describe(results[i]);
        EXPECT_EQ(results[i].out, outs[i]) << show(results[i].out);
        EXPECT_EQ(results[i].err, errs[i]) << show(results[i].err);
        EXPECT_FALSE(trees[i]->exists("KVNOTES.USR"));
    }
}

// A path into a real tree that names no usable node directory or drop
// file ends the start and is named; it never leaves SBBSNODE's node in
// force. Options, and paths in no real tree, stay options.
TEST(Startup, PathInARealTreeIsNeverTakenForOptions) {
    struct Row {
        std::string arg;   // "@" stands for the tree's root
        std::string looked_in, dorinfo;   // empty: the call runs on SBBSNODE's node
    };
    const std::vector<Row> rows = {
        {"@/node9", "@/node9/", "DORINFO9.DEF, "},
        {"@/node1/door32.sys.tmp", "@/node1/door32.sys.tmp/", ""},
        {"@/node1/DOOR32", "@/node1/DOOR32/", "DORINFO32.DEF, DORINFOV.DEF, "},
        {"/NOASK/FORCE", "", ""},
        {"/XYZ", "", ""},
        {"/no/such/dir", "", ""},
    };
    std::vector<std::unique_ptr<Tree>> trees;
    std::vector<DoorRun> runs;
    auto at = [](const Tree& t, std::string s) { return s[0] == '@' ? t.root() + s.substr(1) : s; };
    for (const auto& row : rows) {
        trees.push_back(std::make_unique<Tree>());
        const Tree& t = *trees.back();
        road_tree(t);
        DoorRun r = run_for(t);
        r.args = {"/NOASK", at(t, row.arg)};
        if (row.looked_in.empty()) r.steps = {{MENU, "Q"}};
        runs.push_back(r);
    }
    auto results = run_all(runs);
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].arg);
        const Result& res = results[i];
        if (rows[i].looked_in.empty()) {
            EXPECT_TRUE(ended_ok(res)) << describe(res);
            EXPECT_TRUE(in_order(plain(res.err), {"New Bulletins: 3, 12", MENU_PROMPT}));
            continue;
        }
        EXPECT_EQ(res.status, 1) << describe(res);
        EXPECT_EQ(res.out, "No drop file in " + at(*trees[i], rows[i].looked_in) +
                               " (looked for XTRN.DAT, DOOR32.SYS, DOOR.SYS, " + rows[i].dorinfo + "DORINFO1.DEF).\n" +
                               RUN_HINT);
        EXPECT_EQ(res.err, "");
    }
}

// The host's files found whatever their case and however the drop file names
// their directories; the hand-over file is used once.
TEST(Startup, HostFilesAreFound) {
    struct Row {
        const char* what;
        TreeOptions options;
        bool relative;   // control directory given relative to the node
        bool handover;
    };
    const std::vector<Row> rows = {
        {"lower-case ctrl/node.dab and data/user/name.dat", {.lower_case_host = true}, false, false},
        {"control directory relative to the node directory", {}, true, false},
        {"30-wide NAME.DAT", {.name_width = 30}, false, false},
        {"INTRSBBS.DAT handed over", {}, false, true},
    };
    std::vector<std::unique_ptr<Tree>> trees;
    std::vector<DoorRun> runs;
    for (const auto& row : rows) {
        trees.push_back(std::make_unique<Tree>(row.options));
        Tree& t = *trees.back();
        DropFile d;
        // The path starts from the node directory, not from the bulletin directory the door works
        // in.
        if (row.relative) d.control_dir = "../CTRL/";
        road_tree(t, d);
        if (row.handover) write_file(t.node(1) + "INTRSBBS.DAT", "305419896\r\n");
        DoorRun r = run_for(t);
        r.args = {"/NOASK"};
        r.steps = {{MENU, "Q"}};
        runs.push_back(r);
    }
    auto results = run_all(runs);
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].what);
        EXPECT_TRUE(ended_ok(results[i]));
        EXPECT_TRUE(in_order(plain(results[i].err), {"New Bulletins: 3, 12"}));
        // Only the hand-over row ever creates this file, so that row alone proves the door removes
        // it; in the others the check holds from the start. XTRN.DAT must survive in every row.
        EXPECT_FALSE(file_exists(trees[i]->node(1) + "INTRSBBS.DAT"));
        EXPECT_TRUE(file_exists(trees[i]->node(1) + "XTRN.DAT"));
    }
}

}  // namespace
}  // namespace e2e
