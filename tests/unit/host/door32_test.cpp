// The loader with another host's DOOR32.SYS: the mapping of its lines,
// bounds, which drop file wins, the socket hand-over and its failures.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host_fixture.h"

namespace {

// Each test here writes a small drop file into a temporary directory, runs the loader on it, and
// checks the global ctx, the text printed and the exit status. standardlines gives eleven valid
// lines; a test changes some of them, writedrop joins them into a file, and load reports -1 when
// the loader returned or its exit status when it stopped. ctx and the fake platform in fake::st
// are shared by every load, so a test that loads more than once calls freshcall before each
// further load and then points ctx.node_dir at the temporary directory again.
std::vector<std::string> standardlines() {
    return {"2", "0", "38400", "Other BBS 1.0", "7", "Joe Q. Public", "Joe Caller", "50", "60", "1", "3"};
}

class Door32Test : public HostTest {
protected:
    void SetUp() override {
        // The base class resets the call state, so node_dir is filled in after it. In the other
        // order the directory would be left to whatever the reset puts there.
        HostTest::SetUp();
        std::snprintf(ctx.node_dir, sizeof ctx.node_dir, "%s", tmp.path.c_str());
    }
    // Writes the lines as they stand now, so a test edits them first. A count smaller than the
    // list cuts the file short after that many lines; the default is larger than any list, which
    // gives the whole file.
    void writedrop(const std::string& eol = "\r\n", size_t count = SIZE_MAX, const std::string& name = "DOOR32.SYS") {
        tmp.write(name, support::droplines(lines, eol, count));
    }
    // The exit status, or -1 when the loader returned.
    int load() { return loadstatus(); }
    int writeandload() {
        writedrop();
        return load();
    }
    // Counts from 1, as the loader's messages do: line(10) is lines[9], the emulation code. n must
    // lie between 1 and lines.size(), since the index is not checked.
    std::string& line(int n) { return lines[n - 1]; }
    // Edits stay until the list is replaced. Loops that change a different line in each round
    // therefore assign standardlines() again, or the last round's bad value would still be in the
    // file.
    std::vector<std::string> lines = standardlines();
};

TEST_F(Door32Test, StandardFileRunsOneNodeWithoutTheNodeFilesWithEitherLineEnd) {
    // Neither NODE.DAB nor NAME.DAT exists anywhere here.
    for (const char* eol : {"\r\n", "\n"}) {
        SCOPED_TRACE(eol[0] == '\r' ? "CR LF" : "LF");
        support::freshcall();
        std::snprintf(ctx.node_dir, sizeof ctx.node_dir, "%s", tmp.path.c_str());
        std::vector<std::string> opened;
        // The hook holds a reference to a vector that lives for one round only, so it is taken out
        // again at the end of the round, before the vector goes away.
        fake::st.on_open = [&](const char* path) { opened.push_back(path); };
        writedrop(eol);
        ASSERT_EQ(load(), -1) << fake::st.stdout_text;
        EXPECT_EQ(ctx.single_node, 1);
        EXPECT_EQ(ctx.comm_type, 2);
        EXPECT_EQ(ctx.comm_handle, 0);
        EXPECT_EQ(ctx.caller_number, 7);
        EXPECT_STREQ(ctx.caller_name, "Joe Caller");
        EXPECT_EQ(ctx.security_level, 50);
        EXPECT_EQ(ctx.seconds_left, 3600);
        EXPECT_EQ(ctx.term_flags, TERM_ANSI | TERM_COLOR);
        EXPECT_EQ(ctx.node_number, 3);
        EXPECT_EQ(ctx.node_count, 1);
        // None of the eleven lines gives a screen length, so this value and the inactivity timeout
        // below are what the loader leaves without word from the host.
        EXPECT_EQ(ctx.screen_rows, 24);
        EXPECT_EQ(ctx.node_file, -1);
        EXPECT_EQ(ctx.program_count, 0);
        EXPECT_EQ(ctx.inactivity_timeout, 300);
        EXPECT_EQ(fake::st.socket_fd, -1);
        EXPECT_EQ(fake::st.stdout_text, "");
        // The start values' attribute reset on an ANSI terminal, nothing else.
        EXPECT_EQ(fake::take_output(), "\x1b[0m");
        // Comparing the whole list also shows what was not opened: XTRN.DAT is tried first, its
        // absence leads to DOOR32.SYS, and no node file is asked for on the way.
        EXPECT_EQ(opened, (std::vector<std::string>{tmp.path + "XTRN.DAT", tmp.path + "DOOR32.SYS"}));
        fake::st.on_open = nullptr;
    }
}

TEST_F(Door32Test, EmulationCodes) {
    // Codes 1, 2 and 4 end in the same flags, 0 gives none, and only 3 adds RIP. Code 5 is
    // refused, as the test of malformed files shows.
    const struct {
        const char* code;
        uint8_t flags;
    } cases[] = {
        {"0", 0},
        {"1", TERM_ANSI | TERM_COLOR},
        {"2", TERM_ANSI | TERM_COLOR},   // Avatar terminals take ANSI colour
        {"3", TERM_ANSI | TERM_COLOR | TERM_RIP},
        {"4", TERM_ANSI | TERM_COLOR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        support::freshcall();
        std::snprintf(ctx.node_dir, sizeof ctx.node_dir, "%s", tmp.path.c_str());
        line(10) = c.code;
        ASSERT_EQ(writeandload(), -1) << fake::st.stdout_text;
        EXPECT_EQ(ctx.term_flags, c.flags);
    }
}

TEST_F(Door32Test, ValuesAreBoundedToTheirFields) {
    const std::string longname(200, 'x');
    // Minutes become seconds in a field that ends at 65535. 1092 * 60 = 65520 still fits, while
    // 1093 * 60 = 65580 is held at 65535. The largest 32-bit number must end there too, though its
    // product with 60 does not fit in 32 bits. Minutes below zero count as none left.
    const struct {
        int line;
        std::string text;
        // A function and not a value, because ctx holds the result only after the load; the table
        // is built before it. The braces in long{...} make the compiler refuse a field type that
        // could lose digits on the way.
        std::function<long()> field;
        long want;
    } cases[] = {
        {9, "0", [] { return long{ctx.seconds_left}; }, 0},
        {9, "-5", [] { return long{ctx.seconds_left}; }, 0},
        {9, "1092", [] { return long{ctx.seconds_left}; }, 65520},
        {9, "1093", [] { return long{ctx.seconds_left}; }, 65535},
        {9, "2147483647", [] { return long{ctx.seconds_left}; }, 65535},
        {9, "  +60  ", [] { return long{ctx.seconds_left}; }, 3600},
        // Hosts' levels 0-255 on the door's signed byte: 90 and above stays
        // a sysop.
        {8, "255", [] { return long{ctx.security_level}; }, 127},
        {8, "128", [] { return long{ctx.security_level}; }, 127},
        {8, "127", [] { return long{ctx.security_level}; }, 127},
        {8, "100", [] { return long{ctx.security_level}; }, 100},
        {8, "90", [] { return long{ctx.security_level}; }, 90},
        {8, "89", [] { return long{ctx.security_level}; }, 89},
        {8, "0", [] { return long{ctx.security_level}; }, 0},
        {1, "2\tcomment", [] { return long{ctx.comm_type}; }, 2},
        {5, "65535", [] { return long{ctx.caller_number}; }, 65535},
        {11, "255", [] { return long{ctx.node_number}; }, 255},
        // A line too long for the reader still counts as one line.
        {4, longname, [] { return long{ctx.caller_number}; }, 7},
    };
    for (const auto& c : cases) {
        // Only the first 20 characters go into the trace, so that the 200-character line does not
        // flood a failure report.
        SCOPED_TRACE("line " + std::to_string(c.line) + ": " + c.text.substr(0, 20));
        support::freshcall();
        std::snprintf(ctx.node_dir, sizeof ctx.node_dir, "%s", tmp.path.c_str());
        // Each case changes a different line, so the list starts from the valid one every time and
        // exactly one value differs from it.
        lines = standardlines();
        line(c.line) = c.text;
        ASSERT_EQ(writeandload(), -1) << fake::st.stdout_text;
        EXPECT_EQ(c.field(), c.want);
    }
}

TEST_F(Door32Test, CallerNameIsTheAliasCutToItsFieldOrElseTheRealName) {
    // The field keeps 25 characters: the 30-character alias ends after C1234. A tab ends the name
    // and trailing blanks go, but leading blanks stay. The cut comes before the test for something
    // visible: 30 control bytes and then Joe leave 25 control bytes, so the real name is used,
    // while one control byte before Joe is kept with the name.
    const struct {
        std::string real;
        std::string alias;
        std::string want;
    } cases[] = {
        {"Joe Q. Public", "A123456789B123456789C123456789", "A123456789B123456789C1234"},
        {"Joe Q. Public", "", "Joe Q. Public"},
        {"Joe Q. Public", "Joe   ", "Joe"},
        {"Joe Q. Public", "  Joe\tcomment", "  Joe"},
        // Nothing that shows in the kept part is no name.
        {"Joe Q. Public", std::string(30, '\x05') + "Joe", "Joe Q. Public"},
        {"Joe Q. Public", "\x7f\xff\x01", "Joe Q. Public"},
        {"Joe Q. Public", std::string("\0Joe", 4), "Joe Q. Public"},
        {"Joe Q. Public", "\x05Joe", "\x05Joe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alias);
        support::freshcall();
        std::snprintf(ctx.node_dir, sizeof ctx.node_dir, "%s", tmp.path.c_str());
        line(6) = c.real;
        line(7) = c.alias;
        ASSERT_EQ(writeandload(), -1) << fake::st.stdout_text;
        EXPECT_EQ(std::string(ctx.caller_name), c.want);
    }
}

// Found by fuzz_door32 (kept in its corpus as alias-of-control-bytes): an
// alias whose first 25 bytes are control bytes left the caller nameless.
TEST_F(Door32Test, AliasOfControlBytesFallsBackToTheRealName) {
    lines = {"0", "0", "38400", std::string("\0=her BBS 2.0", 14), "7", "Joe Q. Public",
             std::string(69, '\x05') + "Jo1." + std::string(11, '\xff') + "\xfd" + std::string(4, '\xff') + "er",
             "49", "60", "3", "1"};
    writedrop("\n");
    ASSERT_EQ(load(), -1) << fake::st.stdout_text;
    EXPECT_STREQ(ctx.caller_name, "Joe Q. Public");
    EXPECT_EQ(ctx.term_flags, TERM_ANSI | TERM_COLOR | TERM_RIP);
}

// WWIV writes its time left in seconds; its file exactly, for a caller
// with 8 minutes left.
TEST_F(Door32Test, WwivTimeLeftIsInSeconds) {
    const std::string wwiv = "0\n6\n38400\nWWIV 5.9.0\n2\nDana Tester\nDOOR TESTER\n10\n480\n1\n1\n";
    // Guards the sample itself: an edit that changes its length stops the test here instead of
    // quietly testing another file.
    ASSERT_EQ(wwiv.size(), 58u);
    const struct {
        std::string bbs;
        long seconds;
    } cases[] = {
        {"WWIV 5.9.0", 480},
        {"WWIV", 480},
        // Only WWIV's own name at the start.
        {"My WWIV board", 480 * 60},
        {"wwiv 5.9.0", 480 * 60},
        {"Other BBS", 480 * 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bbs);
        support::freshcall();
        std::snprintf(ctx.node_dir, sizeof ctx.node_dir, "%s", tmp.path.c_str());
        std::string text = wwiv;
        // Works on the raw text and leaves the fixture's lines alone. The 10 is the length of the
        // name being replaced; the name must occur in the sample, as replace throws when find
        // comes back empty-handed.
        text.replace(text.find("WWIV 5.9.0"), 10, c.bbs);
        tmp.write("DOOR32.SYS", text);
        ASSERT_EQ(load(), -1) << fake::st.stdout_text;
        EXPECT_EQ(ctx.seconds_left, c.seconds);
        EXPECT_EQ(ctx.caller_number, 2);
        EXPECT_STREQ(ctx.caller_name, "DOOR TESTER");
    }
    support::freshcall();
    std::snprintf(ctx.node_dir, sizeof ctx.node_dir, "%s", tmp.path.c_str());
    lines = standardlines();
    line(4) = "WWIV 5.9.0";
    line(9) = "8 min";
    EXPECT_EQ(writeandload(), 1);
    EXPECT_EQ(fake::st.stdout_text, "Bad seconds left on line 9 of " + tmp.path + "DOOR32.SYS: \"8 min\"\n");
}

TEST_F(Door32Test, MalformedFilesStopTheLoaderWithTheirLine) {
    const std::string path = tmp.path + "DOOR32.SYS";
    struct Case {
        int line;            // 0: the file ends after `lines` lines
        std::string text;
        size_t lines;
        std::string message;
    };
    const Case cases[] = {
        {0, "", 0, path + " ends before line 1 (comm type)\n"},
        {0, "", 5, path + " ends before line 6 (real name)\n"},
        {0, "", 10, path + " ends before line 11 (node number)\n"},
        {1, "telnet", SIZE_MAX, "Bad comm type on line 1 of " + path + ": \"telnet\"\n"},
        {1, "-1", SIZE_MAX, "Bad comm type on line 1 of " + path + ": \"-1\"\n"},
        {1, "3", SIZE_MAX, "Bad comm type on line 1 of " + path + ": \"3\"\n"},
        // A number followed by a zero byte or a control byte is no number.
        {1, std::string("1\0", 2), SIZE_MAX, "Bad comm type on line 1 of " + path + ": \"1\"\n"},
        {1, "1\x1f", SIZE_MAX, "Bad comm type on line 1 of " + path + ": \"1\x1f\"\n"},
        {8, "256", SIZE_MAX, "Bad security level on line 8 of " + path + ": \"256\"\n"},
        {8, "-3", SIZE_MAX, "Bad security level on line 8 of " + path + ": \"-3\"\n"},
        {2, "", SIZE_MAX, "Bad comm handle on line 2 of " + path + ": \"\"\n"},
        {3, "38400 baud", SIZE_MAX, "Bad baud rate on line 3 of " + path + ": \"38400 baud\"\n"},
        {5, "0", SIZE_MAX, "Bad user record number on line 5 of " + path + ": \"0\"\n"},
        {5, "65536", SIZE_MAX, "Bad user record number on line 5 of " + path + ": \"65536\"\n"},
        {8, "99999999999", SIZE_MAX, "Bad security level on line 8 of " + path + ": \"99999999999\"\n"},
        {9, "1.5", SIZE_MAX, "Bad minutes left on line 9 of " + path + ": \"1.5\"\n"},
        {9, "+-5", SIZE_MAX, "Bad minutes left on line 9 of " + path + ": \"+-5\"\n"},
        {10, "5", SIZE_MAX, "Bad emulation on line 10 of " + path + ": \"5\"\n"},
        {11, "0", SIZE_MAX, "Bad node number on line 11 of " + path + ": \"0\"\n"},
        {11, "256", SIZE_MAX, "Bad node number on line 11 of " + path + ": \"256\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        support::freshcall();
        std::snprintf(ctx.node_dir, sizeof ctx.node_dir, "%s", tmp.path.c_str());
        lines = standardlines();
        if (c.line != 0) line(c.line) = c.text;
        writedrop("\r\n", c.lines);
        EXPECT_EQ(load(), 1);
        EXPECT_EQ(fake::st.stdout_text, c.message);
        // The complaint belongs on standard output alone; the caller's terminal must stay
        // untouched when the start fails.
        EXPECT_EQ(fake::take_output(), "");
    }
    support::freshcall();
    std::snprintf(ctx.node_dir, sizeof ctx.node_dir, "%s", tmp.path.c_str());
    lines = standardlines();
    for (const char* real : {"", "\x05\x05"}) {
        SCOPED_TRACE(real);
        support::freshcall();
        std::snprintf(ctx.node_dir, sizeof ctx.node_dir, "%s", tmp.path.c_str());
        line(6) = real;
        // A blank and a DEL show nothing, so this alias counts as missing. The real name is empty
        // or control bytes, which leaves no name at all, and the message gives the lines in the
        // order they are tried: 7, then 6.
        line(7) = " \x7f";
        EXPECT_EQ(writeandload(), 1);
        EXPECT_EQ(fake::st.stdout_text, "No caller name on line 7 or 6 of " + path + "\n");
    }
}

TEST_F(Door32Test, WhichDropFileIsRead) {
    // The host's own drop file wins over another's in the same directory.
    std::string xtrn;
    // Only the name on the first line is checked below. It differs from the one in DOOR32.SYS, so
    // the result tells which file was read.
    for (const char* l : {"Xtrn Caller", "", "", "", ".\\", ".\\", "4", "2", "3600", "N", "24", "0", "20", "", "",
                          "", "9", "", "0", "0", "0", "0", "N", "N", "", "", "", "", "", "", "0", "0", "", "",
                          "", "", "0"})
        xtrn += std::string(l) + "\r\n";
    tmp.write("XTRN.DAT", xtrn);
    // XTRN.DAT leads to a run with a node file, so the files that go with it are put in place
    // first. The DOOR32.SYS tests need neither.
    tmp.write("NODE.DAB", std::string(60, '\0'));
    tmp.write("USER/NAME.DAT", "");
    writedrop();
    ASSERT_EQ(load(), -1) << fake::st.stdout_text;
    EXPECT_STREQ(ctx.caller_name, "Xtrn Caller");
    EXPECT_EQ(ctx.single_node, 0);
    EXPECT_GE(ctx.node_file, 0);
    // Closed by hand before the next freshcall. TearDown closes only the descriptor that
    // ctx.node_file holds when the test ends.
    plat_close(ctx.node_file);
    ::unlink((tmp.path + "XTRN.DAT").c_str());
    ::unlink((tmp.path + "DOOR32.SYS").c_str());

    // A name in any case is found.
    support::freshcall();
    std::snprintf(ctx.node_dir, sizeof ctx.node_dir, "%s", tmp.path.c_str());
    writedrop("\r\n", SIZE_MAX, "door32.sys");
    ASSERT_EQ(load(), -1) << fake::st.stdout_text;
    EXPECT_STREQ(ctx.caller_name, "Joe Caller");
    ::unlink((tmp.path + "door32.sys").c_str());

    // None: the message names every file looked for.
    support::freshcall();
    std::snprintf(ctx.node_dir, sizeof ctx.node_dir, "%s", tmp.path.c_str());
    EXPECT_EQ(load(), 1);
    // Compares the first line only, since more text follows it. The files are listed in search
    // order.
    EXPECT_EQ(fake::st.stdout_text.substr(0, fake::st.stdout_text.find('\n')),
              "No drop file in " + tmp.path + " (looked for XTRN.DAT, DOOR32.SYS, DOOR.SYS, DORINFO1.DEF).");
}

TEST_F(Door32Test, TelnetSocketHandleBecomesTheTerminal) {
    const int fd = ::open("/dev/null", O_RDWR);
    // Handles 0 to 2 are not taken over as sockets, so the descriptor has to lie above them for
    // the first case to mean anything.
    ASSERT_GT(fd, 2);
    // Far enough above the newest descriptor that the process is not expected to have it open,
    // which makes it a handle that cannot be used.
    const int closed = fd + 50;
    struct Case {
        std::string type, handle;
        int want_fd;       // -1: standard input and error stay
        int status;
    };
    // The handle matters only with type 2. Handles 1 and 2 then load normally but leave the
    // standard streams in place, types 0 and 1 ignore even an open descriptor, and a closed one
    // with type 2 ends the start with status 1.
    const Case cases[] = {
        {"2", std::to_string(fd), fd, -1},
        {"2", "1", -1, -1},
        {"2", "2", -1, -1},
        {"1", std::to_string(fd), -1, -1},   // a serial port's handle is no socket
        {"0", std::to_string(fd), -1, -1},
        {"2", std::to_string(closed), -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + " " + c.handle);
        support::freshcall();
        std::snprintf(ctx.node_dir, sizeof ctx.node_dir, "%s", tmp.path.c_str());
        line(1) = c.type;
        line(2) = c.handle;
        EXPECT_EQ(writeandload(), c.status);
        EXPECT_EQ(fake::st.socket_fd, c.want_fd);
        // Without the socket the caller is on standard input and output.
        EXPECT_EQ(fake::st.on_stdout, c.want_fd == -1 && c.status == -1);
        if (c.status == -1) {
            // The file has no line for the screen length, so the flag is set whether the caller is
            // on a socket or on standard input.
            EXPECT_EQ(ctx.rows_from_terminal, 1);
        }
        if (c.status == 1) {
            EXPECT_EQ(fake::st.stdout_text,
                      "Can't use socket handle " + c.handle + " from " + tmp.path + "DOOR32.SYS\n");
        }
    }
    ::close(fd);
}

}  // namespace
