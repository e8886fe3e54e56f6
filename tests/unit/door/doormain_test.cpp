/*
 * Runs whole calls through doormain and checks what the caller saw, the status, the host's log and
 * the read mark on disk. The fixture builds a small BBS with one new and one old bulletin, a test
 * sets the script of prompts and answers, and run() makes the call and collects the result. The
 * script has to be set after SetUp and before run(). Tests that make several calls use SetUp again
 * to restore files, clock and ctx.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/keyscript.h"
#include "tests/support/records.h"
#include "tests/unit/door/door_fixture.h"

namespace {

using doortest::BASE_TIME;
using doortest::count;
using doortest::DoorTest;
using doortest::markrecord;

const std::string TITLE = "Korvel Bulletins v" KV_VERSION "  " KV_NOTICE;
// ESC[! asks for RIPscrip and ESC[6n for the cursor position. The spaces between the returns
// overwrite whatever a plain terminal printed of it.
const std::string RIP_QUERY = "\r\x1b[!_\x1b[0t_\x1b[6n\r            \r";
const std::string QUESTION = "  Would you like to view the bulletins menu (Y/n) ? ";

// A whole call of the door in a throwaway BBS: node directory node1/, the
// host's control and data files in the temporary directory itself.
struct DoorMainTest : DoorTest {
    // Pairs of a text to wait for and the keys to type once it is out. Keys queued from the start
    // would be swallowed by the RIP probe.
    support::KeyScript script;
    // Set by run(), so that TearDown does not close a node file in a test that never started a
    // call.
    bool loaded = false;

    void SetUp() override {
        DoorTest::SetUp();
        unsetenv("SBBSNODE");
        fake::set_time(BASE_TIME + 1000);
        dropfile("");
        dir.write("NODE.DAB", std::string(15, '\0'));
        dir.write("USER/NAME.DAT", "ALICE\r\n");
        dir.write("BULLETIN.ASC", "[menu]\r\n");
        dir.write("KVNOTES.LST", "ONE\r\nTWO\r\n");
        file("ONE.ASC", "[one]\r\n", BASE_TIME + 2);  // newer than the mark below
        file("TWO.ASC", "[two]\r\n", BASE_TIME - 100);
        // Records are 29 bytes, 25 of name and 4 of time, and the caller is user 7, so six empty
        // records put this one at byte 174.
        dir.write("KVNOTES.USR", std::string(6 * 29, '\0') + markrecord("ALICE", BASE_TIME));
        script.install();
    }
    void TearDown() override {
        // The hook works on script, which is destroyed with the test object.
        fake::st.on_idle = nullptr;
        unsetenv("SBBSNODE");
        if (loaded && ctx.node_file > 0) plat_close(ctx.node_file);
    }

    void dropfile(const std::string& restrictions) {
        std::vector<std::string> lines = {
            "ALICE", "Alice Smith", "SYSOP", "GUEST", dir.path, dir.path, "1", "1", "3600", "N",
            "24", "0", "20", "", "", "", "7", "", "0", "0", "0", "0", "N", "N",
            "", "", "", "", "", "", "0", "0", "", "", "", restrictions, "0"};
        dir.write("node1/XTRN.DAT", support::droplines(lines));
    }

    struct Result {
        int status;
        std::string out;  // everything the caller saw
    };
    Result run(std::vector<std::string> args) {
        // Inserted before the pointers are taken, since it moves the strings.
        args.insert(args.begin(), "kvnotes");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        Result r{-1, ""};
        loaded = true;
        const int exited = support::exitstatus([&] { r.status = doormain(static_cast<int>(args.size()), argv.data()); });
        // Keeps an exit apart from a returned status: exit 1 becomes 101, while a doormain that
        // returns 1 gives 1.
        if (exited != support::RETURNED) r.status = 100 + exited;
        r.out = fake::take_output();
        // Catches a prompt that never came even when the output looks right. Without a script this
        // compares 0 with 0.
        EXPECT_EQ(script.step, script.steps.size()) << "the script did not run to its end";
        return r;
    }
    // Everything from the caller's record to the end of the file, so comparing it with one record
    // also shows that nothing was added behind it. A file shorter than 174 bytes makes substr
    // throw.
    std::string mark() const { return dir.read("KVNOTES.USR").substr(6 * 29); }
};

TEST_F(DoorMainTest, GreetingAnsweredYesRunsTheMenuAndWritesTheMark) {
    script = {{"(Y/n)", "y"}, {"Quit]: ", "Q"}};
    Result r = run({dir.path + "node1"});
    EXPECT_EQ(r.status, 0);
    size_t rip = r.out.find(RIP_QUERY);
    size_t greet = r.out.find("\f" + TITLE + "\r\nThere are new bulletins!" + QUESTION + "Yes\r\n");
    size_t menu = r.out.find("\f[menu]\r\n\r\nNew Bulletins: 1\r\n");
    EXPECT_NE(rip, std::string::npos) << r.out;
    EXPECT_NE(greet, std::string::npos) << r.out;
    EXPECT_NE(menu, std::string::npos) << r.out;
    EXPECT_LT(rip, greet);
    EXPECT_LT(greet, menu);
    // Leaving clears the screen; without /NOASK no title follows.
    EXPECT_EQ(r.out.substr(r.out.size() - 4), "Q\r\n\f");
    // The new mark is the time of the call, not that of the newest bulletin.
    EXPECT_EQ(mark(), markrecord("ALICE", plat_time()));
    EXPECT_EQ(fake::st.stdout_text, "");
}

// A mark lost must not pass for a call that went well: the caller hears
// it, the host's log names the file and why, and the status says it.
TEST_F(DoorMainTest, MarkThatCannotBeWrittenEndsWithStatusOne) {
    std::remove("KVNOTES.USR");
    // A directory under the file's name makes opening fail even for root, whom permission bits
    // would not stop. The file has to be removed first or mkdir fails.
    ASSERT_EQ(mkdir("KVNOTES.USR", 0755), 0);
    script = {{"(Y/n)", "y"}, {"Quit]: ", "Q"}};
    Result r = run({dir.path + "node1"});
    EXPECT_EQ(r.status, 1);
    const std::string end = "Q\r\n\f\r\n\aYour place in the bulletins could not be saved.\r\n";
    // Must stop the test here: with shorter output the subtraction below would wrap around and
    // substr would throw.
    ASSERT_GE(r.out.size(), end.size());
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
    EXPECT_EQ(fake::st.stdout_text, "Read mark not saved: cannot open KVNOTES.USR: Is a directory\r\n");
}

TEST_F(DoorMainTest, GreetingAnsweredNoKeepsTheMark) {
    script = {{"(Y/n)", "n"}};
    const std::string before = dir.read("KVNOTES.USR");
    Result r = run({dir.path + "node1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(r.out.size() - 4), "No\r\n");
    EXPECT_EQ(count(r.out, "New Bulletins"), 0u);
    // The whole file is compared, so the other users' records must be untouched too.
    EXPECT_EQ(dir.read("KVNOTES.USR"), before);
}

TEST_F(DoorMainTest, NothingNewGreeting) {
    // The same time as the mark is not new; a bulletin has to be later.
    file("ONE.ASC", "[one]\r\n", BASE_TIME);
    // Enter means Yes at the greeting and Quit in the menu. The mark still moves forward though
    // nothing was new.
    script = {{"(Y/n)", "\r"}, {"Quit]: ", "\r"}};
    Result r = run({dir.path + "node1"});
    EXPECT_NE(r.out.find(TITLE + "\r\nNo new bulletins." + QUESTION + "Yes\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(mark(), markrecord("ALICE", plat_time()));
}

TEST_F(DoorMainTest, RestrictionGMakesEverythingNew) {
    dropfile("G");
    script = {{"(Y/n)", "Y"}, {"Quit]: ", "Q"}};
    Result r = run({dir.path + "node1"});
    // TWO is 100 seconds older than the mark and is listed all the same.
    EXPECT_NE(r.out.find("New Bulletins: 1, 2\r\n"), std::string::npos) << r.out;
}

TEST_F(DoorMainTest, NewWithNothingNewEndsAtOnce) {
    file("ONE.ASC", "[one]\r\n", BASE_TIME);
    const std::string before = dir.read("KVNOTES.USR");
    // No script is set: the call has to end before it asks anything.
    Result r = run({"/NEW", dir.path + "node1"});
    EXPECT_EQ(r.status, 0);
    // The loader's attribute reset is all that precedes on a plain terminal.
    EXPECT_EQ(r.out, "\f" + TITLE + "\r\n");
    EXPECT_EQ(dir.read("KVNOTES.USR"), before);
}

TEST_F(DoorMainTest, OptionsSkipTheGreetingAndDecideTheClosingTitle) {
    struct Case {
        std::vector<std::string> options;
        bool closing_title;
    };
    // The closing title follows /NOASK if it is still in force. /FORCE removes an earlier /NOASK,
    // so the third row has no title, while the reverse order keeps both options and shows it.
    const Case cases[] = {
        {{"/NEW"}, false},
        {{"/NOASK"}, true},
        {{"/NOASK", "/FORCE"}, false},
        {{"/FORCE", "/NOASK"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0] + (c.options.size() > 1 ? " " + c.options[1] : ""));
        SetUp();
        // Bulletin 1 is read first because under /FORCE the menu refuses Q from a caller of this
        // level while anything is new.
        script = {{"Quit]: ", "1\r"}, {"Quit]: ", "Q"}};
        std::vector<std::string> args = c.options;
        args.push_back(dir.path + "node1");
        Result r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(count(r.out, "Would you like"), 0u);
        EXPECT_EQ(count(r.out, TITLE), c.closing_title ? 1u : 0u) << r.out;
        const std::string end = c.closing_title ? "Q\r\n\f" + TITLE + "\r\n" : "Q\r\n\f";
        EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end) << r.out;
        EXPECT_EQ(mark(), markrecord("ALICE", plat_time()));
        TearDown();
    }
}

TEST_F(DoorMainTest, Utf8KeepsTheGreetingAndLeavesARipTerminalAlone) {
    script = {{"(Y/n)", "n"}};
    Result r = run({"/utf8", dir.path + "node1"});
    EXPECT_NE(r.out.find(TITLE + "\r\nThere are new bulletins!" + QUESTION + "No\r\n"), std::string::npos) << r.out;
    EXPECT_TRUE(fake::st.utf8);

    SetUp();
    // Answering the probe makes this a RIP terminal, and there /UTF8 has no effect.
    script = {{RIP_QUERY, "RIPSCRIP"}, {"(Y/n)", "n"}};
    r = run({"/UTF8", dir.path + "node1"});
    EXPECT_EQ(ctx.term_flags & TERM_RIP, TERM_RIP);
    EXPECT_FALSE(fake::st.utf8);

    SetUp();
    script = {{"(Y/n)", "n"}};
    r = run({dir.path + "node1"});
    EXPECT_FALSE(fake::st.utf8);
}

TEST_F(DoorMainTest, NodeDirectoryFromTheEnvironment) {
    // Given without a closing slash, which the parser adds.
    setenv("SBBSNODE", (dir.path + "node1").c_str(), 1);
    script = {{"Quit]: ", "Q"}};
    Result r = run({"/NOASK"});
    EXPECT_EQ(r.status, 0);
    EXPECT_STREQ(ctx.node_dir, (dir.path + "node1/").c_str());
}

TEST_F(DoorMainTest, NoNodeDirectoryStopsInTheLoader) {
    Result r = run({"/NOASK"});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(fake::st.stdout_text, "Can't open XTRN.DAT\n");
    // The call stopped in the loader, so there is no node file of its own for TearDown to close.
    loaded = false;
}

}  // namespace
