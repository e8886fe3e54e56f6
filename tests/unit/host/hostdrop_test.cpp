// The loader with DOOR.SYS and DORINFOn.DEF as hosts write them: the lines
// the door uses, their bounds and malformed forms, which file is read, and
// a drop file named on the command line.
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host_fixture.h"

namespace {

// The newer 52-line layout; the first 31 lines are the original one.
std::vector<std::string> doorsys() {
    std::vector<std::string> l = {
        "COM1:", "38400", "8", "2", "38400", "Y", "Y", "Y", "Y", "Joe Q. Public", "Home Town",
        "555 555-1212", "555 555-1213", "SECRET", "100", "12", "12/24/26", "5400", "90", "GR", "30",
        "Y", "1,2,3", "1", "12/31/99", "7", "Z", "0", "0", "0", "9999"};
    l.resize(52, "x");
    l[35] = "Joe Alias";
    return l;
}

std::vector<std::string> dorinfo() {
    // Thirteen lines: the sysop's two names on 2 and 3, the port on 4, the caller's names on 7 and
    // 8, the graphics mode on 10, the security level on 11 and the minutes left on 12. The node
    // number is not among them.
    return {"Other BBS", "SYS", "OP", "COM0", "38400 BAUD,N,8,1", "0", "JOE", "PUBLIC", "Home Town", "1",
            "50", "45", "-1"};
}

// Adds a node directory that a test can change, because the loader takes a node number from that
// directory's name. at() notes the directory and points ctx at it, write() and path() build on the
// note, and fresh() resets the call and restores the directory. A test therefore calls at() before
// it writes, and sets ctx.drop_file only after fresh().
class HostDropTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        at("");
    }
    // The node directory, relative to the temporary one.
    void at(const std::string& sub) {
        node = sub;
        std::snprintf(ctx.node_dir, sizeof ctx.node_dir, "%s", (tmp.path + sub).c_str());
    }
    // Writes into the current node directory under the temporary one. As with the other fixture,
    // count cuts the file short and its default keeps all lines.
    void write(const std::string& name, const std::vector<std::string>& lines, size_t count = SIZE_MAX,
               const std::string& eol = "\r\n") {
        tmp.write(node + name, support::droplines(lines, eol, count));
    }
    void fresh() {
        support::freshcall();
        // Passes node to a function that assigns it to node; the string assigned to itself keeps
        // its text, and ctx.node_dir is filled in again after the reset.
        at(node);
    }
    // The full path in the same form as the loader prints it, so expected messages can be put
    // together from it.
    std::string path(const std::string& name) { return tmp.path + node + name; }
    // Either empty or ending in a slash, because names are joined to it without a separator.
    std::string node;
};

TEST_F(HostDropTest, DoorSysInBothLayoutsAndLineEnds) {
    for (size_t count : {size_t{52}, size_t{31}}) {
        for (const char* eol : {"\r\n", "\n"}) {
            SCOPED_TRACE(std::to_string(count) + (eol[0] == '\r' ? " CR LF" : " LF"));
            fresh();
            std::vector<std::string> opened;
            fake::st.on_open = [&](const char* p) { opened.push_back(p); };
            write("DOOR.SYS", doorsys(), count, eol);
            ASSERT_EQ(loadstatus(), -1) << fake::st.stdout_text;
            // The hook refers to a vector of this round, so it is removed before the vector goes
            // out of scope.
            fake::st.on_open = nullptr;
            EXPECT_EQ(ctx.single_node, 1);
            EXPECT_EQ(ctx.node_file, -1);
            EXPECT_EQ(ctx.node_count, 1);
            EXPECT_EQ(ctx.node_number, 2);
            EXPECT_EQ(ctx.com_port, 1);
            // The newer layout's alias, else the name on line 10.
            EXPECT_STREQ(ctx.caller_name, count == 52 ? "Joe Alias" : "Joe Q. Public");
            EXPECT_EQ(ctx.security_level, 100);
            EXPECT_EQ(ctx.seconds_left, 5400);
            EXPECT_EQ(ctx.term_flags, TERM_ANSI | TERM_COLOR);
            EXPECT_EQ(ctx.screen_rows, 30);
            EXPECT_EQ(ctx.caller_number, 7);
            EXPECT_EQ(fake::st.stdout_text, "");
            EXPECT_EQ(fake::take_output(), "\x1b[0m");
            // XTRN.DAT is tried by opening it, while DOOR32.SYS, which is also missing and comes
            // earlier in the search, is passed over without an open.
            EXPECT_EQ(opened, (std::vector<std::string>{path("XTRN.DAT"), path("DOOR.SYS")}));
        }
    }
}

TEST_F(HostDropTest, DoorSysValues) {
    const struct {
        int line;
        std::string text;
        // Called after the load, since the table is built before ctx holds any result.
        std::function<long()> field;
        long want;
    } cases[] = {
        {1, "COM0:", [] { return long{ctx.com_port}; }, 0},
        {1, "com2", [] { return long{ctx.com_port}; }, 2},
        {15, "32767", [] { return long{ctx.security_level}; }, 127},
        {15, "255", [] { return long{ctx.security_level}; }, 127},
        {15, "90", [] { return long{ctx.security_level}; }, 90},
        {15, "0", [] { return long{ctx.security_level}; }, 0},
        // Without seconds the minutes count.
        {18, "", [] { return long{ctx.seconds_left}; }, 5400},
        {18, "-20", [] { return long{ctx.seconds_left}; }, 0},
        {18, "99999", [] { return long{ctx.seconds_left}; }, 65535},
        {20, "NG", [] { return long{ctx.term_flags}; }, 0},
        {20, "7E", [] { return long{ctx.term_flags}; }, 0},
        {20, "gr", [] { return long{ctx.term_flags}; }, TERM_ANSI | TERM_COLOR},
        {21, "0", [] { return long{ctx.screen_rows}; }, 24},
        {21, "0", [] { return long{ctx.rows_from_terminal}; }, 1},
        {21, "25", [] { return long{ctx.rows_from_terminal}; }, 0},
        {21, "255", [] { return long{ctx.screen_rows}; }, 127},
        // A caller's window taller than the door's count.
        {21, "256", [] { return long{ctx.screen_rows}; }, 127},
        {21, "300", [] { return long{ctx.rows_from_terminal}; }, 0},
        {21, "2147483647", [] { return long{ctx.screen_rows}; }, 127},
        {26, "65535", [] { return long{ctx.caller_number}; }, 65535},
        {4, "255", [] { return long{ctx.node_number}; }, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("line " + std::to_string(c.line) + ": " + c.text);
        fresh();
        auto l = doorsys();
        l[c.line - 1] = c.text;
        if (c.line == 18 && c.text.empty()) l[18] = "90";
        write("DOOR.SYS", l);
        ASSERT_EQ(loadstatus(), -1) << fake::st.stdout_text;
        EXPECT_EQ(c.field(), c.want);
    }
}

TEST_F(HostDropTest, DoorSysNames) {
    const struct {
        std::string name, alias;
        size_t count;
        std::string want;   // or the message
    } cases[] = {
        {"Joe Q. Public", "A123456789B123456789C123456789", 52, "A123456789B123456789C1234"},
        {"A123456789B123456789C123456789", "", 52, "A123456789B123456789C1234"},
        {"", "Joe Alias", 52, "Joe Alias"},
        // An alias in which nothing shows is none.
        {"Joe Q. Public", "\x05\x05", 52, "Joe Q. Public"},
        {"Joe Q. Public", std::string(30, '\x05') + "Joe", 52, "Joe Q. Public"},
        {"Joe Q. Public", " \xff\x7f", 52, "Joe Q. Public"},
        {"", "", 52, "No caller name on line 10 or 36 of "},
        {"", "Joe Alias", 31, "No caller name on line 10 of "},
        {"Joe Q. Public", "Joe Alias", 31, "Joe Q. Public"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + "/" + c.alias);
        fresh();
        auto l = doorsys();
        l[9] = c.name;
        l[35] = c.alias;
        write("DOOR.SYS", l, c.count);
        // The expected text serves two purposes. One that starts this way is the beginning of a
        // message, completed below by the path and a line feed; the others are names. No name in
        // the table may start with these words.
        if (c.want.starts_with("No caller")) {
            EXPECT_EQ(loadstatus(), 1);
            EXPECT_EQ(fake::st.stdout_text, c.want + path("DOOR.SYS") + "\n");
        } else {
            ASSERT_EQ(loadstatus(), -1) << fake::st.stdout_text;
            EXPECT_STREQ(ctx.caller_name, c.want.c_str());
        }
    }
}

TEST_F(HostDropTest, MalformedDoorSysNamesTheLine) {
    const std::string p = path("DOOR.SYS");
    const struct {
        int line;   // 0: the file ends after `count` lines
        std::string text;
        size_t count;
        std::string message;
    } cases[] = {
        {0, "", 0, p + " ends before line 1 (port)\n"},
        {0, "", 30, p + " ends before line 31 (kilobytes a day)\n"},
        {1, "LPT1", 52, "Bad port on line 1 of " + p + ": \"LPT1\"\n"},
        {1, "COM", 52, "Bad port on line 1 of " + p + ": \"COM\"\n"},
        {1, "COM-1:", 52, "Bad port on line 1 of " + p + ": \"COM-1:\"\n"},
        {1, "COM256", 52, "Bad port on line 1 of " + p + ": \"COM256\"\n"},
        // A bare 0 is local only where DORINFO's format says so.
        {1, "0", 52, "Bad port on line 1 of " + p + ": \"0\"\n"},
        {4, "0", 52, "Bad node number on line 4 of " + p + ": \"0\"\n"},
        {15, "32768", 52, "Bad security level on line 15 of " + p + ": \"32768\"\n"},
        {15, "100 pts", 52, "Bad security level on line 15 of " + p + ": \"100 pts\"\n"},
        {18, "lots", 52, "Bad seconds left on line 18 of " + p + ": \"lots\"\n"},
        {20, "RIP", 52, "Bad graphics mode on line 20 of " + p + ": \"RIP\"\n"},
        {21, "-1", 52, "Bad screen length on line 21 of " + p + ": \"-1\"\n"},
        {26, "0", 52, "Bad user record number on line 26 of " + p + ": \"0\"\n"},
        {26, std::string("7\0", 2), 52, "Bad user record number on line 26 of " + p + ": \"7\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        fresh();
        auto l = doorsys();
        if (c.line) l[c.line - 1] = c.text;
        write("DOOR.SYS", l, c.count);
        EXPECT_EQ(loadstatus(), 1);
        EXPECT_EQ(fake::st.stdout_text, c.message);
        EXPECT_EQ(fake::take_output(), "");
    }
    // Without seconds a bad minutes line is told.
    fresh();
    auto l = doorsys();
    l[17] = "";
    l[18] = "1.5";
    write("DOOR.SYS", l);
    EXPECT_EQ(loadstatus(), 1);
    EXPECT_EQ(fake::st.stdout_text, "Bad minutes left on line 19 of " + p + ": \"1.5\"\n");
}

TEST_F(HostDropTest, DorinfoWithAndWithoutItsLastLine) {
    // The thirteenth line may be missing; the shorter file has to give exactly the same values.
    // Eleven lines are too few, as the test of malformed files shows.
    for (size_t count : {size_t{13}, size_t{12}}) {
        for (const char* eol : {"\r\n", "\n"}) {
            SCOPED_TRACE(std::to_string(count) + (eol[0] == '\r' ? " CR LF" : " LF"));
            fresh();
            write("DORINFO1.DEF", dorinfo(), count, eol);
            ASSERT_EQ(loadstatus(), -1) << fake::st.stdout_text;
            EXPECT_EQ(ctx.single_node, 1);
            EXPECT_EQ(ctx.node_file, -1);
            EXPECT_EQ(ctx.node_number, 1);
            EXPECT_EQ(ctx.com_port, 0);
            EXPECT_STREQ(ctx.caller_name, "JOE PUBLIC");
            EXPECT_STREQ(ctx.sysop_name, "SYS OP");
            EXPECT_EQ(ctx.security_level, 50);
            EXPECT_EQ(ctx.seconds_left, 45 * 60);
            EXPECT_EQ(ctx.term_flags, TERM_ANSI | TERM_COLOR);
            // The format has no screen length, so the 24 rows are the loader's own value.
            EXPECT_EQ(ctx.screen_rows, 24);
            // The record number comes from the name; the read-mark file
            // depends on it staying the same from version to version.
            EXPECT_EQ(ctx.caller_number, 8317);
            EXPECT_EQ(fake::st.stdout_text, "");
        }
    }
}

TEST_F(HostDropTest, DorinfoValuesAndNames) {
    // Graphics modes 1, 2 and 3 mean the same flags, and 0 means none. Minutes below zero become
    // no time left, and a security level above 127 is held there. Blanks around a bare 0 on the
    // port line do no harm.
    const struct {
        int line;
        std::string text;
        std::function<long()> field;
        long want;
    } cases[] = {
        {10, "0", [] { return long{ctx.term_flags}; }, 0},
        {10, "2", [] { return long{ctx.term_flags}; }, TERM_ANSI | TERM_COLOR},
        {10, "3", [] { return long{ctx.term_flags}; }, TERM_ANSI | TERM_COLOR},
        {11, "255", [] { return long{ctx.security_level}; }, 127},
        {4, "COM2:", [] { return long{ctx.com_port}; }, 2},
        // The format's own way to say the console.
        {4, "0", [] { return long{ctx.com_port}; }, 0},
        {4, " 0 ", [] { return long{ctx.com_port}; }, 0},
        {12, "-5", [] { return long{ctx.seconds_left}; }, 0},
        // The same name in another case is the same record.
        {7, "joe", [] { return long{ctx.caller_number}; }, 8317},
        {7, "SAM", [] { return long{ctx.caller_number}; }, 20998},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("line " + std::to_string(c.line) + ": " + c.text);
        fresh();
        auto l = dorinfo();
        l[c.line - 1] = c.text;
        // This case stands for a whole other caller, so the last name changes too and 20998
        // belongs to SAM SMITH. The table has room for one line only.
        if (c.text == "SAM") l[7] = "SMITH";
        write("DORINFO1.DEF", l);
        ASSERT_EQ(loadstatus(), -1) << fake::st.stdout_text;
        EXPECT_EQ(c.field(), c.want);
    }
    // The blank between the names appears only when both have something to show; a control byte
    // alone counts as no name. The joined name is cut to 25 characters, which ends the third one
    // after the O of OF.
    const struct {
        std::string first, last, want;
    } names[] = {
        {"JOE", "", "JOE"},
        {"", "SMITH", "SMITH"},
        {"JOE Q.", "PUBLIC THE THIRD OF TOWN", "JOE Q. PUBLIC THE THIRD O"},
        {"\x05", "SMITH", "SMITH"},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.first + "/" + n.last);
        fresh();
        auto l = dorinfo();
        l[6] = n.first;
        l[7] = n.last;
        write("DORINFO1.DEF", l);
        ASSERT_EQ(loadstatus(), -1) << fake::st.stdout_text;
        EXPECT_STREQ(ctx.caller_name, n.want.c_str());
    }
}

TEST_F(HostDropTest, DorinfoSysopName) {
    const struct {
        std::string first, last, want;
    } cases[] = {
        {"SYS", "OP", "SYS OP"},
        // No blank is left where a name is missing.
        {"SYS", "", "SYS"},
        {"", "OP", "OP"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + "/" + c.last);
        fresh();
        auto l = dorinfo();
        l[1] = c.first;
        l[2] = c.last;
        write("DORINFO1.DEF", l);
        ASSERT_EQ(loadstatus(), -1) << fake::st.stdout_text;
        EXPECT_EQ(std::string(ctx.sysop_name), c.want);
    }
}

// The name each host gives a node's DORINFO file: the digit for 1-9,
// ENiGMA's 0 for node 10 and a letter from 11 to 36, the number itself on
// hosts past 9 that write it whole.
TEST_F(HostDropTest, DorinfoOfEachNodeInItsNodeDirectory) {
    // Letters start at 11, so a is 11 and z is 11 + 25 = 36. Nodes 10 and 36 appear in both
    // spellings, and node 11 with the letter in either case.
    const struct {
        unsigned node;
        std::string file;
    } cases[] = {
        {1, "DORINFO1.DEF"},     {9, "DORINFO9.DEF"},     {10, "DORINFO0.DEF"},   {10, "DORINFO10.DEF"},
        {11, "DORINFOa.DEF"},    {11, "dorinfoA.def"},    {36, "DORINFOz.DEF"},   {36, "DORINFO36.DEF"},
        {100, "DORINFO100.DEF"}, {255, "DORINFO255.DEF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The file has no line for the node number, so it has to come from the directory's name,
        // here node36/ for 36.
        at("node" + std::to_string(c.node) + "/");
        fresh();
        auto l = dorinfo();
        l[6] = "NODE";
        l[7] = "OWN";
        write(c.file, l);
        // Node 1's file beside it is read only when the node's own is missing.
        if (c.node != 1) {
            // Another last name shows which of the two files was read. For node 1 this is skipped,
            // because it would overwrite the very file under test.
            l[7] = "ONE";
            write("DORINFO1.DEF", l);
        }
        ASSERT_EQ(loadstatus(), -1) << fake::st.stdout_text;
        EXPECT_STREQ(ctx.caller_name, "NODE OWN");
        EXPECT_EQ(ctx.node_number, c.node);
        ::unlink(path(c.file).c_str());
        ::unlink(path("DORINFO1.DEF").c_str());
    }
    // The loop has removed its files from this directory, so the search finds nothing and the
    // message shows all the names for node 10: the whole number first, then the digit 0, then node
    // 1's file.
    at("node10/");
    fresh();
    EXPECT_EQ(loadstatus(), 1);
    EXPECT_EQ(fake::st.stdout_text.substr(0, fake::st.stdout_text.find('\n')),
              "No drop file in " + path("") +
                  " (looked for XTRN.DAT, DOOR32.SYS, DOOR.SYS, DORINFO10.DEF, DORINFO0.DEF, DORINFO1.DEF).");
}

// Given as the argument, DORINFOx.DEF for any digit or letter x; the node
// directory's own number still wins.
TEST_F(HostDropTest, DorinfoOfOneCharacterAsTheArgument) {
    // With no number in the directory's name the character in the file name decides: 9 is 9, 0 is
    // 10, Z is 36. In node7/ the same z gives way to 7.
    const struct {
        const char* file;
        const char* dir;
        unsigned node;
    } cases[] = {
        {"DORINFO0.DEF", "", 10}, {"dorinfo9.def", "", 9},  {"DORINFOa.DEF", "", 11},
        {"DORINFOZ.DEF", "", 36}, {"DORINFOz.DEF", "node7/", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        at(c.dir);
        fresh();
        write(c.file, dorinfo());
        // Set after fresh(), since that starts the call state anew.
        std::snprintf(ctx.drop_file, sizeof ctx.drop_file, "%s", c.file);
        ASSERT_EQ(loadstatus(), -1) << fake::st.stdout_text;
        EXPECT_EQ(ctx.node_number, c.node);
        ::unlink(path(c.file).c_str());
    }
    // The part after DORINFO is one digit or letter, or a number from 1 to 255. 00 is therefore no
    // node and 256 is too large, while 01, just below, is accepted as a number with a leading
    // zero.
    for (const char* name : {"DORINFO.DEF", "DORINFO!.DEF", "DORINFO00.DEF", "DORINFOAB.DEF", "DORINFO256.DEF"})
        EXPECT_FALSE(isdropfilename(name)) << name;
    EXPECT_TRUE(isdropfilename("DORINFO01.DEF"));
    // A fixed name is matched whole, not as a prefix either way.
    for (const char* name : {"", "DOOR", "DOOR.SY", "DOOR32.SYS.", "XTRN.DATA"})
        EXPECT_FALSE(isdropfilename(name)) << name;
    EXPECT_TRUE(isdropfilename("door32.Sys"));
}

// A drop file left from an earlier call never speaks for this one: of the
// files in the node directory, the newest is read; files of one stamp keep
// the search order.
TEST_F(HostDropTest, NewestDropFileIsRead) {
    // Sets a file's time by hand. It has to follow the write, because writing a file gives it the
    // current time.
    const auto stamp = [this](const std::string& name, time_t when) { tmp.touch(node + name, when); };
    const time_t now = std::time(nullptr);
    // A sysop's call an hour ago, an ordinary caller's now.
    write("door32.sys", {"0", "0", "0", "BBS", "1", "The Sysop", "Sysop", "255", "600", "1", "1"});
    stamp("door32.sys", now - 3600);
    write("DOOR.SYS", doorsys());
    stamp("DOOR.SYS", now);
    // By search order DOOR32.SYS would come first and give the sysop's level; only its age of an
    // hour makes DOOR.SYS win.
    ASSERT_EQ(loadstatus(), -1) << fake::st.stdout_text;
    EXPECT_STREQ(ctx.caller_name, "Joe Alias");
    EXPECT_EQ(ctx.security_level, 100);
    EXPECT_EQ(ctx.caller_number, 7);

    // Each row gives the three files' times and the name from the one that should be read. In the
    // first row all are equal, so DOOR32.SYS wins by its place in the order; in the next two a
    // later file is ten seconds newer and wins against it.
    const struct {
        time_t door32, doorsys, dorinfo;
        const char* want;
    } cases[] = {
        {now, now, now, "Sysop"},                   // written at once: the order stands
        {now - 10, now, now - 10, "Joe Alias"},
        {now - 10, now - 10, now, "JOE PUBLIC"},
        {now, now - 1, now - 1, "Sysop"},
    };
    write("DORINFO1.DEF", dorinfo());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        fresh();
        // All three times are set anew in every round, so no row depends on when the files were
        // written or on the row before.
        stamp("door32.sys", c.door32);
        stamp("DOOR.SYS", c.doorsys);
        stamp("DORINFO1.DEF", c.dorinfo);
        ASSERT_EQ(loadstatus(), -1) << fake::st.stdout_text;
        EXPECT_STREQ(ctx.caller_name, c.want);
    }
}

TEST_F(HostDropTest, MalformedDorinfoNamesTheLine) {
    const std::string p = path("DORINFO1.DEF");
    // Graphics modes end at 3, so 4 is refused. A security level below zero is an error here,
    // whereas minutes below zero are taken as none left. A port must be COM with a number up to
    // 255, or a bare 0.
    const struct {
        int line;
        std::string text;
        size_t count;
        std::string message;
    } cases[] = {
        {0, "", 11, p + " ends before line 12 (minutes left)\n"},
        {4, "LOCAL", 13, "Bad port on line 4 of " + p + ": \"LOCAL\"\n"},
        {4, "COM256", 13, "Bad port on line 4 of " + p + ": \"COM256\"\n"},
        {10, "4", 13, "Bad graphics mode on line 10 of " + p + ": \"4\"\n"},
        {11, "-1", 13, "Bad security level on line 11 of " + p + ": \"-1\"\n"},
        {12, "45 min", 13, "Bad minutes left on line 12 of " + p + ": \"45 min\"\n"},
        {7, " ", 13, "No caller name on line 7 or 8 of " + p + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        fresh();
        auto l = dorinfo();
        if (c.line) l[c.line - 1] = c.text;
        // The last name alone would be enough for a caller, so it has to go as well before the
        // loader reports that there is none.
        if (c.line == 7) l[7] = "";
        write("DORINFO1.DEF", l, c.count);
        EXPECT_EQ(loadstatus(), 1);
        EXPECT_EQ(fake::st.stdout_text, c.message);
    }
}

TEST_F(HostDropTest, WhichDropFileIsRead) {
    at("NODE3/");
    auto info = dorinfo();
    // The node's own DORINFOn.DEF before DORINFO1.DEF, any case.
    write("dorinfo1.def", info);
    // The list is changed after its first use, so the two files hold different callers and the
    // name tells which was read.
    info[6] = "NODE";
    info[7] = "THREE";
    write("DORINFO3.DEF", info);
    ASSERT_EQ(loadstatus(), -1) << fake::st.stdout_text;
    EXPECT_STREQ(ctx.caller_name, "NODE THREE");
    EXPECT_EQ(ctx.node_number, 3);
    ::unlink(path("DORINFO3.DEF").c_str());
    fresh();
    ASSERT_EQ(loadstatus(), -1) << fake::st.stdout_text;
    EXPECT_STREQ(ctx.caller_name, "JOE PUBLIC");
    // Although the values now come from DORINFO1.DEF, the node stays 3: the directory's number
    // goes before the one in the file's name.
    EXPECT_EQ(ctx.node_number, 3);

    // DOOR.SYS before DORINFO, DOOR32.SYS before both.
    fresh();
    // The file for node 1 is still in the directory, and DOOR.SYS stays when DOOR32.SYS is added
    // below, so each step tests the order against files that are really there.
    write("DOOR.SYS", doorsys());
    ASSERT_EQ(loadstatus(), -1) << fake::st.stdout_text;
    EXPECT_STREQ(ctx.caller_name, "Joe Alias");
    fresh();
    write("DOOR32.SYS", {"0", "0", "0", "BBS", "9", "Real", "Door32 Caller", "10", "10", "1", "1"});
    ASSERT_EQ(loadstatus(), -1) << fake::st.stdout_text;
    EXPECT_STREQ(ctx.caller_name, "Door32 Caller");

    // A drop file that is there but no file is skipped; one that cannot be
    // read ends the start.
    fresh();
    ::unlink(path("DOOR32.SYS").c_str());
    ::unlink(path("DOOR.SYS").c_str());
    // A directory under the drop file's name. The search goes on past it to the DORINFO file that
    // is still there.
    ASSERT_EQ(::mkdir(path("DOOR.SYS").c_str(), 0700), 0);
    ASSERT_EQ(loadstatus(), -1) << fake::st.stdout_text;
    EXPECT_STREQ(ctx.caller_name, "JOE PUBLIC");
    ::rmdir(path("DOOR.SYS").c_str());
    ::unlink(path("dorinfo1.def").c_str());

    fresh();
    EXPECT_EQ(loadstatus(), 1);
    // The only place where the whole text is compared, with the advice after the list, for a
    // search through the node directory. Other tests stop at its first line.
    EXPECT_EQ(fake::st.stdout_text,
              "No drop file in " + path("") +
                  " (looked for XTRN.DAT, DOOR32.SYS, DOOR.SYS, DORINFO3.DEF, DORINFO1.DEF).\n"
                  "Run the door in its bulletin directory with the node directory or the drop file as its "
                  "argument.\n");
}

TEST_F(HostDropTest, XtrnDatThatCannotBeOpenedWinsOverTheOthers) {
    write("DOOR32.SYS", {"0", "0", "0", "BBS", "9", "Real", "Door32 Caller", "10", "10", "1", "1"});
    // The same trick has another outcome for XTRN.DAT: it is there but cannot be opened, so the
    // loader stops and does not turn to the good DOOR32.SYS beside it.
    ASSERT_EQ(::mkdir(path("XTRN.DAT").c_str(), 0700), 0);
    EXPECT_EQ(loadstatus(), 1);
    EXPECT_EQ(fake::st.stdout_text, "Can't open " + path("XTRN.DAT") + "\n");
    EXPECT_EQ(ctx.single_node, 0);
}

TEST_F(HostDropTest, NamedDropFileIsTheOnlyOneRead) {
    write("DOOR32.SYS", {"0", "0", "0", "BBS", "9", "Real", "Door32 Caller", "10", "10", "1", "1"});
    write("door.sys", doorsys());
    // DOOR32.SYS comes first in the search order, so getting the caller from door.sys shows that
    // naming a file replaces the search.
    std::snprintf(ctx.drop_file, sizeof ctx.drop_file, "door.sys");
    ASSERT_EQ(loadstatus(), -1) << fake::st.stdout_text;
    EXPECT_STREQ(ctx.caller_name, "Joe Alias");

    fresh();
    std::snprintf(ctx.drop_file, sizeof ctx.drop_file, "DORINFO2.DEF");
    // Two good drop files are still in the directory. The start fails all the same, and the list
    // in the message holds nothing but the name that was asked for.
    EXPECT_EQ(loadstatus(), 1);
    EXPECT_EQ(fake::st.stdout_text, "No drop file in " + path("") +
                                        " (looked for DORINFO2.DEF).\n"
                                        "Run the door in its bulletin directory with the node directory or the "
                                        "drop file as its argument.\n");

    fresh();
    // A named XTRN.DAT that is missing ends in the same message and does not lead on to the other
    // files.
    std::snprintf(ctx.drop_file, sizeof ctx.drop_file, "XTRN.DAT");
    EXPECT_EQ(loadstatus(), 1);
    // The fixed words take 16 characters and the first 14 of the path follow, which makes the 30
    // compared.
    EXPECT_EQ(fake::st.stdout_text.substr(0, 30), "No drop file in " + path("").substr(0, 14));
}

}  // namespace
