// Calls from DOOR.SYS and DORINFO1.DEF with the real binary, the drop file
// named as the argument, a node number alone as the argument, and an
// XTRN.DAT that is there but cannot be opened.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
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

// The 52-line layout for user 7, 20 rows, 45 minutes given as seconds;
// the alias on line 36 is the caller's name.
std::string doorsys(const std::string& name, const std::string& alias = "", const std::string& level = "50",
                    const std::string& user = "7") {
    std::vector<std::string> l = {"COM0:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", name, "Home Town",
                                  "555 555-1212", "555 555-1213", "SECRET", level, "12", "12/24/26", "2700", "45",
                                  "GR", "20", "Y", "1", "1", "12/31/99", user, "Z", "0", "0", "0", "9999"};
    l.resize(52, "0");
    l[35] = alias;
    return crlf(l);
}

TEST(DropFiles, WholeCallFromDoorSys) {
    Tree t;
    bare_tree(t);
    write_file(t.node(1) + "DOOR.SYS", doorsys("Test Q. Caller", "Test Caller"));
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

// Both hosts write the real name on DOOR.SYS line 10 and the alias on
// DOOR32.SYS line 7 and DOOR.SYS line 36: a sysop who switches the drop
// file type leaves every caller's mark where it was, both ways.
TEST(DropFiles, MarkSurvivesASwitchBetweenDoor32SysAndDoorSys) {
    const struct {
        const char* host;
        std::string door32, doorsys;
        int record;
        std::string alias;
    } hosts[] = {
        {"WWIV", "0\n6\n38400\nWWIV 5.9.0\n2\nDana Tester\nDOOR TESTER\n10\n480\n1\n1\n",
         doorsys("Dana Tester", "DOOR TESTER", "10", "2"), 2, "DOOR TESTER"},
        {"ENiGMA", "2\r\n-1\r\n115200\r\nENiGMA-BBS\r\n7\r\nTest Q. Caller\r\nTest Caller\r\n10\r\n546\r\n1\r\n1\r\n",
         doorsys("Test Q. Caller", "Test Caller", "10", "7"), 7, "Test Caller"},
    };
    for (const auto& h : hosts) {
        SCOPED_TRACE(h.host);
        Tree t;
        bare_tree(t);
        DoorRun r = run_for(t);
        r.sbbsnode = std::nullopt;
        r.screen_on_stdout = true;
        // The first call, from DOOR32.SYS, leaves the mark.
        write_file(t.node(1) + "door32.sys", h.door32);
        r.args = {t.node(1) + "door32.sys"};
        r.steps = {{QUESTION, "Y"}, {MENU, "Q"}};
        Result first = run(r);
        ASSERT_TRUE(ended_ok(first)) << describe(first);
        EXPECT_TRUE(in_order(plain(first.out), {"There are new bulletins!"})) << show(first.out);
        auto m = mark_at(t.get("KVNOTES.USR"), h.record);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->name, h.alias);
        const int64_t left = m->time;
        // Then from DOOR.SYS and back: the same mark, nothing new.
        write_file(t.node(1) + "door.sys", h.doorsys);
        for (const char* file : {"door.sys", "door32.sys"}) {
            SCOPED_TRACE(file);
            r.args = {t.node(1) + file};
            r.steps = {{QUESTION, "N"}};
            Result again = run(r);
            ASSERT_TRUE(ended_ok(again)) << describe(again);
            EXPECT_TRUE(in_order(plain(again.out), {TITLE, "No new bulletins."})) << show(again.out);
            m = mark_at(t.get("KVNOTES.USR"), h.record);
            ASSERT_TRUE(m);
            EXPECT_EQ(m->name, h.alias);
            EXPECT_EQ(m->time, left);
        }
    }
}

// A drop file left from an earlier call (a sysop's) beside the one the
// host wrote for this call (an ordinary caller's): this call is the
// ordinary caller's, and the sysop's mark is never touched.
TEST(DropFiles, StaleDropFileNeverSpeaksForTheCall) {
    Tree t;
    bare_tree(t);
    write_file(t.node(1) + "door32.sys", "0\r\n0\r\n0\r\nBBS\r\n1\r\nThe Sysop\r\nSysop\r\n255\r\n600\r\n1\r\n1\r\n");
    const time_t now = time(nullptr);
    const struct timespec old[2] = {{now - 3600, 0}, {now - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (t.node(1) + "door32.sys").c_str(), old, 0), 0);
    write_file(t.node(1) + "DOOR.SYS", doorsys("Test Q. Caller", "Test Caller", "20"));
    DoorRun r = run_for(t);
    r.screen_on_stdout = true;
    r.args = {"/FORCE"};
    // Forced reading holds an ordinary caller, never a sysop.
    r.steps = {{MENU, "Q"}, {"You MUST read all NEW bulletins!", ""}, {MENU, "N"}, {PAUSE, " "}, {PAUSE, " "},
               {MENU, "Q"}};
    Result res = run(r);
    ASSERT_TRUE(ended_ok(res)) << describe(res);
    auto m = mark_at(t.get("KVNOTES.USR"), 7);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->name, "Test Caller");
    const auto sysop = mark_at(t.get("KVNOTES.USR"), 1);
    EXPECT_TRUE(!sysop || sysop->name.empty());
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

// ENiGMA½'s DORINFO past node 9, given its node directory or the file.
TEST(DropFiles, DorinfoPastNodeNine) {
    const struct {
        int node;
        const char* file;
        bool as_file;
    } cases[] = {{10, "DORINFO0.DEF", false}, {11, "DORINFOa.DEF", false}, {36, "DORINFOz.DEF", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Tree t;
        bare_tree(t);
        const std::string dir = t.root() + "/drop/node" + std::to_string(c.node);
        write_file(dir + "/" + c.file, crlf({"BBS", "SYS", "OP", "COM1", "38400 BAUD,N,8,1", "0", "TEST", "CALLER",
                                             "Town", "1", "20", "60"}));
        DoorRun r = run_for(t);
        r.sbbsnode = std::nullopt;
        r.args = {"/NOASK", c.as_file ? dir + "/" + c.file : dir};
        r.screen_on_stdout = true;
        r.steps = {{MENU, "Q"}};
        Result res = run(r);
        ASSERT_TRUE(ended_ok(res)) << describe(res);
        // A new name: every bulletin is new.
        EXPECT_TRUE(in_order(plain(res.out), {"New Bulletins: 1, 2, 3", MENU_PROMPT, "Q\r\n", TITLE}));
        auto m = mark_at(t.get("KVNOTES.USR"), 8256);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->name, "TEST CALLER");
    }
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
