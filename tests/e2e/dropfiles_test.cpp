// Calls from DOOR.SYS and DORINFO1.DEF with the real binary, the drop file
// named as the argument, a node number alone as the argument, and an
// XTRN.DAT that is there but cannot be opened.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/harness.h"

namespace e2e {
namespace {

// The road tree without the host's own files.
void bare_tree(const Tree& t) {
    road_tree(t);
    std::remove((t.node(1) + "XTRN.DAT").c_str());
    std::remove((t.ctrl() + "NODE.DAB").c_str());
    std::remove((t.data() + "USER/NAME.DAT").c_str());
}

std::string crlf(const std::vector<std::string>& lines, const char* eol = "\r\n") {
    std::string s;
    for (const auto& l : lines) s += l + eol;
    return s;
}

// The 52-line layout for user 7, 20 rows, 45 minutes given as seconds.
std::string doorsys(const std::string& name) {
    std::vector<std::string> l = {"COM0:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", name, "Home Town",
                                  "555 555-1212", "555 555-1213", "SECRET", "50", "12", "12/24/26", "2700", "45",
                                  "GR", "20", "Y", "1", "1", "12/31/99", "7", "Z", "0", "0", "0", "9999"};
    l.resize(52, "0");
    l[35] = "Alias Not Used";
    return crlf(l);
}

TEST(DropFiles, WholeCallFromDoorSys) {
    Tree t;
    bare_tree(t);
    write_file(t.node(1) + "DOOR.SYS", doorsys("Test Caller"));
    DoorRun r = run_for(t);
    r.screen_on_stdout = true;
    // 20 rows: bulletin 3 pauses after 19 lines.
    t.put("NEWS.ASC", numbered_lines(30), T0 + 3600);
    r.steps = {{QUESTION, "Y"}, {MENU, "3\r"}, {PAUSE, " "}, {MENU, "Q"}};
    Result res = run(r);
    ASSERT_TRUE(ended_ok(res)) << describe(res);
    EXPECT_EQ(res.err, "");
    const std::string out = plain(res.out);
    EXPECT_TRUE(in_order(out, {TITLE, "There are new bulletins!", "New Bulletins: 3, 12", MENU_PROMPT,
                               "Line 19\r\n" + PAUSE, "Line 20", MENU_PROMPT, "Q\r\n"}))
        << show(out);
    auto m = mark_at(t.get("KVNOTES.USR"), 7);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->name, "Test Caller");
    EXPECT_GT(m->time, T0);
}

TEST(DropFiles, WholeCallsFromDorinfoKeepTheMarkUnderTheName) {
    Tree t;
    bare_tree(t);
    const std::string info = crlf({"Other BBS", "SYS", "OP", "COM0", "38400 BAUD,N,8,1", "0", "TEST", "CALLER",
                                   "Home Town", "1", "50", "45"},
                                  "\n");
    write_file(t.node(1) + "dorinfo1.def", info);
    // First call: no mark under this name yet, so everything is new.
    DoorRun r = run_for(t);
    r.screen_on_stdout = true;
    r.steps = {{QUESTION, "Y"}, {MENU, "Q"}};
    Result first = run(r);
    ASSERT_TRUE(ended_ok(first)) << describe(first);
    EXPECT_EQ(first.err, "");
    EXPECT_TRUE(in_order(plain(first.out), {"There are new bulletins!", "New Bulletins: 1, 2, 3"}));
    // The record number the name gives, the same on every call.
    auto m = mark_at(t.get("KVNOTES.USR"), 8256);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->name, "TEST CALLER");

    r.steps = {{QUESTION, "N"}};
    Result second = run(r);
    ASSERT_TRUE(ended_ok(second)) << describe(second);
    EXPECT_TRUE(in_order(plain(second.out), {TITLE, "No new bulletins."})) << show(second.out);
}

TEST(DropFiles, DropFileItselfAsTheArgument) {
    Tree t;
    bare_tree(t);
    write_file(t.node(1) + "door32.sys", "0\r\n0\r\n38400\r\nOther BBS\r\n7\r\nTest Q. Caller\r\nTest Caller\r\n"
                                         "50\r\n60\r\n1\r\n1\r\n");
    // A DOOR.SYS beside it is not read.
    write_file(t.node(1) + "DOOR.SYS", doorsys("Someone Else"));
    DoorRun r = run_for(t);
    r.sbbsnode = std::nullopt;
    r.args = {"/NOASK", t.node(1) + "DOOR32.SYS"};   // the host's case may differ
    r.screen_on_stdout = true;
    r.steps = {{MENU, "Q"}};
    Result res = run(r);
    ASSERT_TRUE(ended_ok(res)) << describe(res);
    EXPECT_TRUE(in_order(plain(res.out), {"New Bulletins: 3, 12", MENU_PROMPT, "Q\r\n", TITLE}));
    auto m = mark_at(t.get("KVNOTES.USR"), 7);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->name, "Test Caller");
}

// Started in another directory with the node number alone: the message
// names the directory as given and every file looked for.
TEST(DropFiles, NodeNumberAloneSaysWhereItLooked) {
    Tree t;
    bare_tree(t);
    write_file(t.root() + "/host/temp/1/door32.sys", "0\r\n0\r\n0\r\nBBS\r\n7\r\nA\r\nB\r\n50\r\n60\r\n1\r\n1\r\n");
    DoorRun r = run_for(t);
    r.sbbsnode = std::nullopt;
    r.cwd = t.root() + "/host";
    r.args = {"1"};
    Result res = run(r);
    EXPECT_EQ(res.status, 1) << describe(res);
    EXPECT_EQ(res.out,
              "No drop file in 1/ (looked for XTRN.DAT, DOOR32.SYS, DOOR.SYS, DORINFO1.DEF).\n"
              "Run the door in its bulletin directory with the node directory or the drop file as its argument.\n");
    EXPECT_EQ(res.err, "");
}

// The host's own drop file wins even when it cannot be read: the door
// never falls back to another host's file beside it.
TEST(DropFiles, XtrnDatThatCannotBeOpenedFailsEvenWithDoor32Beside) {
    enum Kind { DIRECTORY, FIFO, NO_PERMISSION };
    for (Kind kind : {DIRECTORY, FIFO, NO_PERMISSION}) {
        SCOPED_TRACE(kind == DIRECTORY ? "a directory" : kind == FIFO ? "a FIFO" : "no permission");
        if (kind == NO_PERMISSION && geteuid() == 0) continue;   // root reads it anyway
        Tree t;
        road_tree(t);
        const std::string xtrn = t.node(1) + "XTRN.DAT";
        if (kind == NO_PERMISSION) {
            ASSERT_EQ(chmod(xtrn.c_str(), 0), 0);
        } else {
            std::remove(xtrn.c_str());
            ASSERT_EQ(kind == DIRECTORY ? mkdir(xtrn.c_str(), 0700) : mkfifo(xtrn.c_str(), 0600), 0);
        }
        write_file(t.node(1) + "DOOR32.SYS", "0\r\n0\r\n0\r\nBBS\r\n7\r\nA\r\nB\r\n50\r\n60\r\n1\r\n1\r\n");
        DoorRun r = run_for(t);
        Result res = run(r);
        EXPECT_EQ(res.status, 1) << describe(res);
        EXPECT_EQ(res.out, "Can't open " + xtrn + "\n");
        EXPECT_EQ(res.err, "");
        chmod(xtrn.c_str(), 0600);
    }
}

}  // namespace
}  // namespace e2e
