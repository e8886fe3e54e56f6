// The drop-file loader: line rules, optional lines, hand-over file, start
// values and every start-up failure.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "kit/output/output.h"

namespace {

constexpr int K = 2;   // program names in the standard drop file

std::vector<std::string> standardlines() {
    return {
        "Joe Caller", "Joe Q. Public", "The Sysop", "Guest Chatter",
        ".\\CTRL\\", ".\\DATA\\",
        "4", "2", "3600", "N", "24", "12345", "50", "ignored", "Home Town", "M",
        "7", "555-1212", "1", "2400", "1F", "99999", "y", "N",
        "Misc 25", "Misc 26", "Misc 27", "Misc 28", "Misc 29", "Misc 30",
        "123456",
        "2", "Door One", "Door Two",
        "K33", "K34", "T", "GC", "ff 12",
        "K38", "K39", "K40", "K41", "K42", "3", "K44", "-8",
    };
}

// Holds the drop file as an editable list of lines: a test changes entries, writes the file and
// runs the loader over it. The order matters, because writedrop() puts the file where the last
// setnodedir() pointed.
class LoaderTest : public HostTest {
protected:
    // Lays down the two host files a successful load needs besides the drop file. The 25 letters
    // before the CR LF make the name file one of record width 25, the value the standard test
    // expects.
    void SetUp() override {
        HostTest::SetUp();
        setnodedir("");
        tmp.write("CTRL/NODE.DAB", std::string(60, '\0'));
        tmp.write("DATA/USER/NAME.DAT", std::string(25, 'A') + "\r\n");
    }
    // sub is relative to the temporary directory, "" or ending in "/".
    void setnodedir(const std::string& sub) {
        // Kept apart from ctx.node_dir because tmp.write() takes a name relative to the temporary
        // directory, while the loader gets the full path.
        nodesub = sub;
        std::snprintf(ctx.node_dir, sizeof ctx.node_dir, "%s", (tmp.path + sub).c_str());
    }
    // n counts from 1 as in the drop file, so line(32) is lines[31], the number of program names.
    // The reference lets a test assign to the line; n must lie within the present list.
    std::string& line(int n) { return lines[n - 1]; }
    // Line n counted without the program names (the table's K + n).
    std::string& kline(int n) { return lines[K + n - 1]; }

    // Writes the first `count` lines, then `tail` as raw bytes.
    void writedrop(const std::string& eol = "\r\n", size_t count = SIZE_MAX, const std::string& tail = "") {
        // An eol of "\n" gives the LF form. The tail goes in after the last line as it is, with no
        // line end added, so it can hold a Ctrl-Z or an unfinished last line.
        tmp.write(nodesub + "XTRN.DAT", support::droplines(lines, eol, count) + tail);
    }
    // The exit status, or -1 when the loader returned.
    int load() { return loadstatus(); }
    int writeandload() {
        writedrop();
        return load();
    }

    // googletest builds a new fixture for each test, so every test starts with the standard lines.
    // A test that loops over cases keeps its edits and has to assign standardlines() again itself.
    std::vector<std::string> lines = standardlines();
    std::string nodesub;
};

TEST_F(LoaderTest, StandardFileFillsTheContextWithEitherLineEnd) {
    for (const char* eol : {"\r\n", "\n"}) {
        SCOPED_TRACE(eol[0] == '\r' ? "CR LF" : "LF");
        // Each pass sets the node directory after the fresh start and before writing the file,
        // since both the file's place and the loader's search depend on it.
        support::freshcall();
        setnodedir("");
        writedrop(eol);
        // Success is the loader returning, seen as -1. On a failure the text on standard output is
        // added, as it usually names the cause.
        ASSERT_EQ(load(), -1) << fake::st.stdout_text;
        EXPECT_STREQ(ctx.caller_name, "Joe Caller");
        EXPECT_STREQ(ctx.sysop_name, "The Sysop");
        EXPECT_STREQ(ctx.chat_partner_name, "Guest Chatter");
        // A directory starting with ".\" is put behind the node directory as it stands, with the
        // dot and the backslashes kept. The file itself was written under CTRL/, so the stored
        // form is not the spelling used on disk.
        EXPECT_EQ(std::string(ctx.control_dir), tmp.path + ".\\CTRL\\");
        EXPECT_EQ(std::string(ctx.data_dir), tmp.path + ".\\DATA\\");
        EXPECT_EQ(ctx.node_count, 4);
        EXPECT_EQ(ctx.node_number, 2);
        EXPECT_EQ(ctx.seconds_left, 3600);
        EXPECT_EQ(ctx.term_flags, 0);
        EXPECT_EQ(ctx.screen_rows, 24);
        EXPECT_EQ(ctx.security_level, 50);
        EXPECT_EQ(ctx.caller_number, 7);
        EXPECT_EQ(ctx.com_port, 1);
        EXPECT_EQ(ctx.carrier_status_ptr, 123456u);
        ASSERT_EQ(ctx.program_count, 2);
        EXPECT_STREQ(ctx.program_names[0], "Door One");
        EXPECT_STREQ(ctx.program_names[1], "Door Two");
        // The flag lines keep a line end, and it is a single "\n" even when the file was written
        // with CR LF.
        EXPECT_STREQ(ctx.exemption_flags, "T\n");
        EXPECT_STREQ(ctx.restriction_flags, "GC\n");
        EXPECT_EQ(ctx.idle_mode, 3);
        // A successful load leaves the node file open in ctx, so the test has to close it before
        // the next pass loads again.
        EXPECT_GE(ctx.node_file, 0);
        EXPECT_EQ(ctx.name_record_len, 25);
        EXPECT_EQ(fake::st.stdout_text, "");
        EXPECT_EQ(fake::take_output(), "");
        plat_close(ctx.node_file);
    }
}

// One row replaces one line of the standard file and says which field shows the result. The other
// 46 lines stay valid, so a wrong value can only come from the line under test.
struct LineCase {
    int line;   // > 100: the table's K + (line - 100)
    const char* text;
    // Called after the load, so it reads the ctx of that moment and not the one at the time the
    // table was built.
    std::function<std::string()> field;
    // The field as text, numbers included. For ordinary text a tab ends the value, blanks at its
    // end go, and only then is it cut to the field: "ABCDEFG XYZ" gives "ABCDEFG " with its blank.
    // Flag and phone lines are not trimmed and keep "\n" while there is room: "AB" gives "AB\n",
    // but 26 flag letters fill the field and leave none.
    const char* want;
};

// Goes through long so that one function serves signed and unsigned fields. Rows such as
// 4294967295 need a long wider than 32 bits to print without a sign.
std::string num(long v) { return std::to_string(v); }

const LineCase kLineCases[] = {
    {1, "A123456789B123456789C123456789", [] { return std::string(ctx.caller_name); }, "A123456789B123456789C1234"},
    {1, "  Joe\tcomment", [] { return std::string(ctx.caller_name); }, "  Joe"},
    {1, "Name ending in blanks   ", [] { return std::string(ctx.caller_name); }, "Name ending in blanks"},
    {3, "1234567890123456789012345678901234567890XYZ", [] { return std::string(ctx.sysop_name); },
     "1234567890123456789012345678901234567890"},
    {4, "", [] { return std::string(ctx.chat_partner_name); }, ""},
    {7, "300 min", [] { return num(ctx.node_count); }, "44"},
    {8, " \t +3", [] { return num(ctx.node_number); }, "3"},
    {9, "-1", [] { return num(ctx.seconds_left); }, "65535"},
    {9, "70000", [] { return num(ctx.seconds_left); }, "4464"},
    {9, "minutes", [] { return num(ctx.seconds_left); }, "0"},
    {9, "- 5", [] { return num(ctx.seconds_left); }, "0"},
    {11, "-3", [] { return num(ctx.screen_rows); }, "-3"},
    {13, "200", [] { return num(ctx.security_level); }, "-56"},
    {13, "90", [] { return num(ctx.security_level); }, "90"},
    {17, "65537", [] { return num(ctx.caller_number); }, "1"},
    {19, "0", [] { return num(ctx.com_port); }, "0"},
    {31, "-1", [] { return num(ctx.carrier_status_ptr); }, "4294967295"},
    {31, "4000000000", [] { return num(ctx.carrier_status_ptr); }, "4000000000"},
    {31, "305419896xyz", [] { return num(ctx.carrier_status_ptr); }, "305419896"},
    // Lines the door reads past, kept as parsed.
    {2, "Real Name\t", [] { return std::string(ctx.extra.system_name); }, "Real Name"},
    {12, "-123456", [] { return num(ctx.extra.credits); }, "-123456"},
    {15, "ABCDEFG XYZ", [] { return std::string(ctx.extra.birth_date); }, "ABCDEFG "},
    {15, "AB    \t#", [] { return std::string(ctx.extra.birth_date); }, "AB"},
    {16, "Xyz", [] { return std::string(1, ctx.extra.sex); }, "X"},
    {18, "AB", [] { return std::string(ctx.extra.phone); }, "AB\n"},
    {18, "123456789012345", [] { return std::string(ctx.extra.phone); }, "123456789012"},
    {21, "1F", [] { return num(ctx.extra.com_base); }, "31"},
    {21, "12345", [] { return num(ctx.extra.com_base); }, "9029"},
    {22, "2147483648", [] { return num(ctx.extra.com_rate); }, "-2147483648"},
    {23, "y", [] { return num(ctx.extra.flow_control); }, "1"},
    {23, "N", [] { return num(ctx.extra.flow_control); }, "0"},
    {24, "Yes", [] { return num(ctx.extra.locked_rate); }, "1"},
    {30, "  Misc thirty  ", [] { return std::string(ctx.extra.modem_strings[5]); }, "  Misc thirty"},
    {133, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0", [] { return std::string(ctx.extra.main_flags); }, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
    {135, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0", [] { return std::string(ctx.exemption_flags); },
     "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
    {136, "G", [] { return std::string(ctx.restriction_flags); }, "G\n"},
    {136, "  G  ", [] { return std::string(ctx.restriction_flags); }, "  G  \n"},
    {137, "ff 12", [] { return num(ctx.extra.expiry); }, "255"},
    {137, "DEADBEEF\t", [] { return num(ctx.extra.expiry); }, "3735928559"},
    {140, "0123456789ABC", [] { return std::string(ctx.extra.postal_code); }, "0123456789"},
    {143, "  12 modes", [] { return num(ctx.idle_mode); }, "12"},
    {144, "abcdefghijklmnopqrstuvwxyz   ", [] { return std::string(ctx.extra.real_name); }, "abcdefghijklmnopqrstuvwxy"},
    {145, "-8", [] { return num(ctx.extra.dce_rate); }, "-8"},
    // Only upper-case Y and M count.
    {10, "Y", [] { return num(ctx.term_flags); }, "3"},
    {10, "Yes", [] { return num(ctx.term_flags); }, "3"},
    {10, "M", [] { return num(ctx.term_flags); }, "1"},
    {10, "N", [] { return num(ctx.term_flags); }, "0"},
    {10, "y", [] { return num(ctx.term_flags); }, "0"},
    {10, "m", [] { return num(ctx.term_flags); }, "0"},
    {10, "", [] { return num(ctx.term_flags); }, "0"},
    {10, " Y", [] { return num(ctx.term_flags); }, "0"},
};

TEST_F(LoaderTest, EachLineBecomesItsValue) {
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << " \"" << c.text << "\"");
        support::freshcall();
        setnodedir("");
        // Undoes the previous row's edit; otherwise the changes would pile up and a row would no
        // longer test one line.
        lines = standardlines();
        (c.line > 100 ? kline(c.line - 100) : line(c.line)) = c.text;
        ASSERT_EQ(writeandload(), -1) << fake::st.stdout_text;
        EXPECT_EQ(c.field(), c.want);
        plat_close(ctx.node_file);
        // -1 stands for no open file, so the number just closed is not taken for a live
        // descriptor.
        ctx.node_file = -1;
    }
}

TEST_F(LoaderTest, DirectoryRule) {
    const std::string absolute = tmp.path + "CTRL/";
    // Keeps this test to short directories; lengths from 41 up are covered by the next test.
    ASSERT_LE(absolute.size(), 40u);
    line(5) = absolute + "   ";
    line(6) = ".\\DATA\\ \t; relative to the node";
    ASSERT_EQ(writeandload(), -1) << fake::st.stdout_text;
    EXPECT_EQ(std::string(ctx.control_dir), absolute);
    EXPECT_EQ(std::string(ctx.data_dir), tmp.path + ".\\DATA\\");
}

// An absolute directory is taken whole up to the 127 characters its field
// holds, however long its line; a longer one is told, never cut.
TEST_F(LoaderTest, AbsoluteDirectoryIsTakenWholeUpTo127) {
    for (size_t len : {size_t{41}, size_t{81}, size_t{127}}) {
        SCOPED_TRACE(len);
        support::freshcall();
        setnodedir("");
        lines = standardlines();
        // The path, the run of D and the closing slash add up to len. The subtraction is unsigned,
        // so tmp.path may be at most len - 1 long, which is 40 for the first length.
        const std::string data = tmp.path + std::string(len - tmp.path.size() - 1, 'D') + "/";
        ASSERT_EQ(data.size(), len);
        // tmp.write() wants a name relative to the temporary directory, so the leading tmp.path is
        // cut off again.
        tmp.write(data.substr(tmp.path.size()) + "USER/NAME.DAT", std::string(25, 'A') + "\r\n");
        line(6) = data + "  \t; the data directory";
        ASSERT_EQ(writeandload(), -1) << fake::st.stdout_text;
        EXPECT_EQ(std::string(ctx.data_dir), data);
        // The lines after it keep their numbers.
        EXPECT_EQ(ctx.node_count, 4);
        plat_close(ctx.node_file);
        ctx.node_file = -1;
    }
    for (int n : {5, 6}) {
        SCOPED_TRACE(n);
        support::freshcall();
        setnodedir("");
        lines = standardlines();
        // The slash and 127 letters make 128 characters, one more than the field holds.
        line(n) = "/" + std::string(127, 'L');
        EXPECT_EQ(writeandload(), 1);
        EXPECT_EQ(fake::st.stdout_text, "Directory on line " + std::to_string(n) + " of " + tmp.path +
                                            "XTRN.DAT is longer than 127 characters\n");
        // The message comes before the node file is opened, so nothing is left to close, and the
        // door output stays empty.
        EXPECT_EQ(ctx.node_file, -1);
        EXPECT_EQ(fake::take_output(), "");
    }
}

TEST_F(LoaderTest, JoinedDirectoryIsCutAt127) {
    // A node directory of 120 characters: 7 more fit, 8 do not.
    std::string sub = std::string(120 - tmp.path.size() - 1, 'N') + "/";
    // Only the node directory is made long; the drop file moves there too, because writedrop()
    // follows nodesub.
    setnodedir(sub);
    ASSERT_EQ(std::strlen(ctx.node_dir), 120u);
    line(5) = ".\\CONTROL\\";
    line(6) = ".\\DATA\\";
    // The load fails because no node file exists under the shortened control directory. Both
    // directory fields are filled by then, which lets the checks below look at them.
    EXPECT_EQ(writeandload(), 1);
    const std::string node = tmp.path + sub;
    EXPECT_EQ(std::string(ctx.control_dir), (node + ".\\CONTROL\\").substr(0, 127));
    EXPECT_EQ(std::string(ctx.data_dir), node + ".\\DATA\\");
    EXPECT_EQ(std::strlen(ctx.data_dir), 127u);
}

TEST_F(LoaderTest, NodeDirectoryOfTheFullLengthFindsItsFiles) {
    // 127 characters, all the record holds: every byte of it joins the names.
    std::string sub = std::string(127 - tmp.path.size() - 1, 'N') + "/";
    setnodedir(sub);
    ASSERT_EQ(std::strlen(ctx.node_dir), 127u);
    // Both directories are absolute here, since anything joined to a node directory of 127
    // characters would be cut off completely.
    line(5) = tmp.path + "CTRL/";
    line(6) = tmp.path + "DATA/";
    EXPECT_EQ(writeandload(), -1) << fake::st.stdout_text;
    EXPECT_STREQ(ctx.caller_name, line(1).c_str());
}

TEST_F(LoaderTest, LongLinesGoOnAsTheNextLine) {
    struct Case {
        std::string first;
        const char* line2;   // what the second read gets
    } cases[] = {
        {std::string(79, 'x'), "Joe Q. Public"},
        {std::string(80, 'x'), ""},               // only the line end is left
        {std::string(80, 'x') + "ABCDE", "ABCDE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first.size());
        support::freshcall();
        setnodedir("");
        lines = standardlines();
        line(1) = c.first;
        // The rest of a long line takes the place of line 2.
        if (c.first.size() >= 80) lines.erase(lines.begin() + 1);
        writedrop("\n");
        ASSERT_EQ(load(), -1) << fake::st.stdout_text;
        EXPECT_EQ(std::string(ctx.caller_name), std::string(25, 'x'));
        EXPECT_STREQ(ctx.extra.system_name, c.line2);
        EXPECT_STREQ(ctx.sysop_name, "The Sysop");
        EXPECT_EQ(ctx.idle_mode, 3);
        plat_close(ctx.node_file);
        ctx.node_file = -1;
    }
}

TEST_F(LoaderTest, ProgramNamesAreTrimmedAndKept) {
    const std::string longname(79, 'P');
    lines = standardlines();
    line(32) = "3";
    lines.erase(lines.begin() + 32, lines.begin() + 34);
    // The three names cover a comment after a tab with leading blanks kept, a full 79 characters,
    // and an empty name, which still counts as a program.
    lines.insert(lines.begin() + 32, {"  Door One  \t; a comment", longname, ""});
    ASSERT_EQ(writeandload(), -1);
    ASSERT_EQ(ctx.program_count, 3);
    EXPECT_STREQ(ctx.program_names[0], "  Door One");
    EXPECT_EQ(std::string(ctx.program_names[1]), longname);
    EXPECT_STREQ(ctx.program_names[2], "");
    EXPECT_STREQ(ctx.exemption_flags, "T\n");
    EXPECT_EQ(ctx.idle_mode, 3);

    // A second load (only tests do that) gives the first names back.
    plat_close(ctx.node_file);
    lines = standardlines();
    ASSERT_EQ(writeandload(), -1);
    ASSERT_EQ(ctx.program_count, 2);
    EXPECT_STREQ(ctx.program_names[1], "Door Two");
}

TEST_F(LoaderTest, ShortFilesLeaveTheMissingValuesEmpty) {
    struct Case {
        const char* what;
        size_t count;
        // A Ctrl-Z ends the file: the "9" behind it in the third case would otherwise become the
        // idle mode, which has to stay 0.
        std::string tail;
        uint16_t programs;
        const char* restriction;
        const char* k38;
        uint16_t idle;
        int32_t k45;
    } cases[] = {
        {"ends after line 31", 31, "", 0, "", "", 0, 0},
        {"ends after K+37", 32 + K + 5, "", 2, "GC\n", "", 0, 0},
        {"Ctrl-Z after K+37", 32 + K + 5, "\x1a" "K38\r\nK39\r\nK40\r\nK41\r\nK42\r\n9\r\n", 2, "GC\n", "", 0, 0},
        {"ends after K+38", 32 + K + 6, "", 2, "GC\n", "K38", 0, 0},
        {"ends after K+43", 32 + K + 11, "", 2, "GC\n", "K38", 3, 0},
        {"last line without its end", 32 + K + 12, "-77", 2, "GC\n", "K38", 3, -77},
        {"Ctrl-Z inside the last line", SIZE_MAX, "", 2, "GC\n", "K38", 3, -8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::freshcall();
        setnodedir("");
        lines = standardlines();
        // The literal is split because "\x1a5" would be read as one longer hex escape. The value
        // must come out as -8, not -85, so the digit behind the Ctrl-Z is not read.
        if (c.count == SIZE_MAX) lines.back() = "-8\x1a" "5";
        writedrop("\r\n", c.count, c.tail);
        ASSERT_EQ(load(), -1) << fake::st.stdout_text;
        EXPECT_EQ(ctx.program_count, c.programs);
        // With no count line there are no names, and the list itself is a null pointer and not an
        // empty array.
        if (c.programs == 0) {
            EXPECT_EQ(ctx.program_names, nullptr);
        }
        EXPECT_STREQ(ctx.restriction_flags, c.restriction);
        EXPECT_STREQ(ctx.extra.address, c.k38);
        EXPECT_EQ(ctx.idle_mode, c.idle);
        EXPECT_EQ(ctx.extra.dce_rate, c.k45);
        EXPECT_EQ(ctx.carrier_status_ptr, 123456u);
        plat_close(ctx.node_file);
        ctx.node_file = -1;
    }
}

TEST_F(LoaderTest, HandOverFileReplacesTheStatusLocationOnce) {
    // Only the first line counts: leading blanks are skipped and 111 is ignored.
    tmp.write("INTRSBBS.DAT", "  987654\r\n111\r\n");
    ASSERT_EQ(writeandload(), -1);
    EXPECT_EQ(ctx.carrier_status_ptr, 987654u);
    EXPECT_FALSE(tmp.exists("INTRSBBS.DAT"));

    plat_close(ctx.node_file);
    ASSERT_EQ(load(), -1);
    EXPECT_EQ(ctx.carrier_status_ptr, 123456u);
}

TEST_F(LoaderTest, StartValues) {
    fake::set_time(1712345678);
    // "Y" sets the terminal flags to 3, which is what makes the loader send the attribute reset
    // checked below.
    line(10) = "Y";
    // This and the next four settings plant leftovers that differ from the start values, so the
    // checks prove that the loader sets them and doesn't just find them there.
    std::snprintf(ctx.wrap_carry, sizeof ctx.wrap_carry, "left over");
    ctx.line_counter = 9;
    ctx.at_top_of_screen = 1;
    ctx.default_msg_node = 3;
    ctx.hotkey_key_attr = 1;
    ASSERT_EQ(writeandload(), -1);
    EXPECT_EQ(ctx.call_start, 1712345678);
    EXPECT_STREQ(ctx.wrap_carry, "");
    EXPECT_EQ(ctx.line_counter, 0);
    EXPECT_EQ(ctx.at_top_of_screen, 0);
    EXPECT_EQ(ctx.default_msg_node, 0);
    EXPECT_EQ(ctx.abort_flag, 0);
    EXPECT_EQ(ctx.hotkey_key_attr, 15);
    EXPECT_EQ(ctx.hotkey_text_attr, 2);
    EXPECT_EQ(ctx.inactivity_warning, 180);
    EXPECT_EQ(ctx.inactivity_timeout, 300);
    // The ANSI terminal gets the attribute reset once.
    EXPECT_EQ(ctx.current_attr, 7);
    EXPECT_EQ(fake::take_output(), "\x1b[0m");

    // The break key now only asks output to stop.
    ASSERT_NE(fake::st.break_handler, nullptr);
    fake::press_break();
    EXPECT_EQ(ctx.abort_flag, 1);
}

TEST_F(LoaderTest, PlainTerminalKeepsAttributeZero) {
    ASSERT_EQ(writeandload(), -1);
    EXPECT_EQ(ctx.current_attr, 0);
    EXPECT_EQ(fake::take_output(), "");
}

// The width is 25 just in the rows where a CR follows 25 characters; a LF after it isn't needed.
// With 24 letters that place holds the LF, with 30 a letter, and in an empty file nothing, so
// those give 30.
TEST_F(LoaderTest, NameFileWidthProbe) {
    struct Case {
        std::string bytes;
        uint8_t width;
    } cases[] = {
        {std::string(25, 'A') + "\r\n" + std::string(25, 'B') + "\r\n", 25},
        {std::string(30, 'A') + "\r\n", 30},
        {std::string(24, 'A') + "\r\n", 30},
        {"", 30},
        {std::string(25, 'A') + "\r", 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        support::freshcall();
        setnodedir("");
        tmp.write("DATA/USER/NAME.DAT", c.bytes);
        ASSERT_EQ(writeandload(), -1);
        EXPECT_EQ(ctx.name_record_len, c.width);
        plat_close(ctx.node_file);
        ctx.node_file = -1;
    }
}

TEST_F(LoaderTest, NoNodeDirectoryOpensNothing) {
    int opens = 0;
    // The hook counts every open the loader tries, so the test can tell a refusal up front from a
    // search that failed.
    fake::st.on_open = [&opens](const char*) { opens++; };
    writedrop();
    // Cleared by hand because setnodedir("") would fill in the temporary directory. The drop file
    // was written first and does exist, so only the empty directory can stop the load.
    ctx.node_dir[0] = '\0';
    EXPECT_EQ(load(), 1);
    EXPECT_EQ(fake::st.stdout_text, "Can't open XTRN.DAT\n");
    EXPECT_EQ(opens, 0);
    EXPECT_EQ(fake::take_output(), "");
}

TEST_F(LoaderTest, MissingDropFile) {
    // No drop file is written there, so each name in the message was looked for in vain.
    setnodedir("NODE1/");
    EXPECT_EQ(load(), 1);
    // Every drop file looked for is named, DORINFOn.DEF once for node 1.
    EXPECT_EQ(fake::st.stdout_text, "No drop file in " + tmp.path +
                                        "NODE1/ (looked for XTRN.DAT, DOOR32.SYS, DOOR.SYS, DORINFO1.DEF).\nRun the door in its bulletin directory with the node directory or the drop file as its argument.\n");
    EXPECT_EQ(fake::take_output(), "");
}

// Host files that are no regular file fail as ones that cannot be opened,
// with the message for each, instead of reading without end or blocking.
TEST_F(LoaderTest, HostFilesThatAreNoRegularFile) {
    // The two expected texts differ by file: trouble with NODE.DAB is told on the door output,
    // trouble with the drop file or NAME.DAT on standard output.
    struct Case {
        const char* file;  // relative to the temporary directory
        bool fifo;         // a FIFO with an idle writer, else a link to /dev/zero
        std::string out;   // on the door output
        std::string std_out;
    };
    const std::string t = tmp.path;
    const Case cases[] = {
        {"XTRN.DAT", false, "", "Can't open " + t + "XTRN.DAT\n"},
        {"XTRN.DAT", true, "", "Can't open " + t + "XTRN.DAT\n"},
        {"CTRL/NODE.DAB", false, "\r\n\aError opening " + t + ".\\CTRL\\NODE.DAB\r\n", ""},
        {"DATA/USER/NAME.DAT", true, "", "\r\n\aError opening " + t + ".\\DATA\\USER/NAME.DAT\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.fifo ? " fifo" : " device"));
        support::freshcall();
        setnodedir("");
        // Both host files are written again for each row, because the row before may have removed
        // one of them.
        tmp.write("CTRL/NODE.DAB", std::string(60, '\0'));
        tmp.write("DATA/USER/NAME.DAT", std::string(25, 'A') + "\r\n");
        writedrop();
        const std::string path = t + c.file;
        ::unlink(path.c_str());
        int writer = -1;
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            // On Linux, opening a FIFO for reading and writing succeeds without a partner. As long
            // as this end stays open and writes nothing, a blocking reader would wait forever and
            // never see an end of file.
            writer = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
        } else {
            // /dev/zero opens without trouble and never reaches an end, so a loader that only
            // checked the open would go on reading.
            ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
        }
        EXPECT_EQ(load(), 1);
        EXPECT_EQ(fake::take_output(), c.out);
        EXPECT_EQ(fake::st.stdout_text, c.std_out);
        if (writer >= 0) ::close(writer);
        ::unlink(path.c_str());
        // A row that fails at the name file may already have the node file open, so it is closed
        // here if there is one.
        if (ctx.node_file >= 0) plat_close(ctx.node_file);
        ctx.node_file = -1;
    }
}

TEST_F(LoaderTest, HandOverFileThatCannotBeOpened) {
    tmp.write("INTRSBBS.DAT", "987654\r\n");
    const std::string path = tmp.path + "INTRSBBS.DAT";
    // Found by the search, gone by the time it is opened.
    fake::st.on_open = [&path](const char* p) {
        if (std::string(p).find("INTRSBBS") != std::string::npos) ::unlink(path.c_str());
    };
    EXPECT_EQ(writeandload(), 1);
    EXPECT_EQ(fake::st.stdout_text, "Can't open " + path + "\n");
}

TEST_F(LoaderTest, MissingNodeFileIsToldOnTheDoorOutput) {
    ::unlink((tmp.path + "CTRL/NODE.DAB").c_str());
    EXPECT_EQ(writeandload(), 1);
    // The path is shown as it was joined, with ".\CTRL\" in it, not in the form the file has on
    // disk.
    EXPECT_EQ(fake::take_output(), "\r\n\aError opening " + tmp.path + ".\\CTRL\\NODE.DAB\r\n");
    EXPECT_EQ(fake::st.stdout_text, "");
}

TEST_F(LoaderTest, MissingNameFileIsToldOnStandardOutput) {
    ::unlink((tmp.path + "DATA/USER/NAME.DAT").c_str());
    EXPECT_EQ(writeandload(), 1);
    EXPECT_EQ(fake::st.stdout_text, "\r\n\aError opening " + tmp.path + ".\\DATA\\USER/NAME.DAT\r\n");
    EXPECT_EQ(fake::take_output(), "");
}

TEST_F(LoaderTest, LockedNameFileWarnsThenFails) {
    OtherProcess other;
    // The file is there with valid contents; only the exclusive lock held by the other process
    // keeps the loader out.
    other.hold(tmp.path + "DATA/USER/NAME.DAT", LOCK_EX);
    EXPECT_EQ(writeandload(), 1);
    // A lock gives two messages: a warning on the door output, then the same open error on
    // standard output as for a missing name file.
    EXPECT_EQ(fake::take_output(), "\a\r\nNOPEN: ACCESS DENIED\r\n\a");
    EXPECT_EQ(fake::st.stdout_text, "\r\n\aError opening " + tmp.path + ".\\DATA\\USER/NAME.DAT\r\n");
}

}  // namespace
