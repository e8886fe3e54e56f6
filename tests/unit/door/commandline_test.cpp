/*
 * Checks how the door turns its arguments and SBBSNODE into an option mask, a node directory and a
 * drop file name. Most tests build an Args, call parsecommandline directly and compare the mask
 * and the strings left in ctx; two go through doormain to see a call end in the usage text or in
 * the loader. ctx and the environment are shared by the whole process, so tests that loop over
 * cases preset or overwrite them to keep one case from passing on another's leftovers.
 */
#include <unistd.h>

#include <cstdlib>

#include "kit/output/output.h"
#include "tests/unit/door/door_fixture.h"

namespace {

using doortest::DoorTest;

// Owns the characters that argv points at, as main's caller would. A copy of an Args would still
// point into the strings of the one it was copied from, so it is built in place and used there.
struct Args {
    std::vector<std::string> text;
    std::vector<char*> argv;
    explicit Args(std::vector<std::string> a) : text(std::move(a)) {
        // The program name goes in before any pointer is taken: inserting moves the strings, and a
        // short string keeps its characters inside the object, so earlier pointers would dangle.
        text.insert(text.begin(), "kvnotes");
        for (auto& s : text) argv.push_back(s.data());
        // The closing null is not counted by argc(): Args({"/?"}) has argc 2 and three entries in
        // argv.
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(text.size()); }
};

struct CommandLineTest : DoorTest {
    void SetUp() override {
        DoorTest::SetUp();
        // A value inherited from the shell would supply a node directory where a test expects
        // none.
        unsetenv("SBBSNODE");
    }
    void TearDown() override { unsetenv("SBBSNODE"); }
};

// One command line with its environment and expected result. A leading "@" is replaced in args as
// well as in node_dir.
struct Case {
    const char* what;
    const char* env;  // nullptr: unset
    std::vector<std::string> args;
    DoorOptions options;
    std::string node_dir;  // "@" stands for the temporary directory
};

TEST_F(CommandLineTest, OptionsAndNodeDirectory) {
    // Writing a file below node1/ makes that directory exist for the "@node1" rows, while node9
    // stays missing.
    dir.write("node1/XTRN.DAT", "");
    // Order matters among options: /FORCE drops a /NOASK given before it, but a /NOASK after it
    // stays, so the two orders give different masks. A closing separator marks a missing path as a
    // directory: "/no/such/dir" leaves SBBSNODE in force, while "/bbs/news/node9/" replaces it and
    // its "new" sets no option.
    const std::vector<Case> cases = {
        {"nothing at all", nullptr, {}, 0, ""},
        {"empty environment", "", {}, 0, ""},
        {"environment gets a separator", "/bbs/node1", {}, 0, "/bbs/node1/"},
        {"environment ending in slash", "/bbs/node1/", {}, 0, "/bbs/node1/"},
        {"environment ending in backslash", "C:\\BBS\\NODE1\\", {}, 0, "C:\\BBS\\NODE1\\"},
        {"argument beats environment", "/bbs/node1", {"node2"}, 0, "node2/"},
        {"last directory argument wins", nullptr, {"node2", "/NEW", "node3\\"}, OPT_NEW, "node3\\"},
        {"existing directory with slashes", "/bbs/node9", {"@node1"}, 0, "@node1/"},
        {"existing directory with its slash", nullptr, {"@node1/"}, 0, "@node1/"},
        {"missing path with slash is an option", "/bbs/node1", {"/no/such/dir"}, 0, "/bbs/node1/"},
        // A place in a real tree is meant as the node directory, never as
        // options that leave SBBSNODE's node in force.
        {"missing directory in a real tree", "/bbs/node1", {"@node9"}, 0, "@node9/"},
        {"file in a real tree", "/bbs/node1", {"@node1/door32.sys.tmp"}, 0, "@node1/door32.sys.tmp/"},
        {"no drop-file name in a real tree", "/bbs/node1", {"/NOASK", "@node1/DOOR32"}, OPT_NOASK,
         "@node1/DOOR32/"},
        {"option names in a real tree", nullptr, {"@NOASK"}, 0, "@NOASK/"},
        {"options alone", "/bbs/node1", {"/NOASK/FORCE"}, OPT_FORCE, "/bbs/node1/"},
        {"one option", "/bbs/node1", {"/XYZ"}, 0, "/bbs/node1/"},
        {"missing path ending in slash is the directory", "/bbs/node1", {"/bbs/news/node9/"}, 0,
         "/bbs/news/node9/"},
        {"missing path ending in backslash", nullptr, {"/NOASK", "C:/NEWS\\"}, OPT_NOASK, "C:/NEWS\\"},
        {"noask", nullptr, {"/NOASK"}, OPT_NOASK, ""},
        {"lower case", nullptr, {"/noask"}, OPT_NOASK, ""},
        {"noask then force", nullptr, {"/NOASK", "/FORCE"}, OPT_FORCE, ""},
        {"force then noask", nullptr, {"/FORCE", "/NOASK"}, OPT_FORCE | OPT_NOASK, ""},
        {"one argument noask/force", nullptr, {"/NOASK/FORCE"}, OPT_FORCE, ""},
        {"one argument noask/new", nullptr, {"/NOASK/NEW"}, OPT_NOASK | OPT_NEW, ""},
        {"news holds new", nullptr, {"/NEWS"}, OPT_NEW, ""},
        {"usage not first matches nothing", nullptr, {"/NOASK", "/?"}, OPT_NOASK, ""},
        {"unknown option ignored", nullptr, {"/FOO"}, 0, ""},
        {"utf8 in any case, with others", nullptr, {"/Utf8/NOASK"}, OPT_UTF8 | OPT_NOASK, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row sets or clears the variable itself, so a value from the row before cannot reach
        // it.
        if (c.env)
            setenv("SBBSNODE", c.env, 1);
        else
            unsetenv("SBBSNODE");
        std::vector<std::string> args;
        for (std::string a : c.args) {
            // dir.path already ends in a slash, so "@node1" becomes the temporary directory's path
            // followed by "node1".
            if (a[0] == '@') a = dir.path + a.substr(1);
            args.push_back(a);
        }
        std::string want = c.node_dir;
        if (!want.empty() && want[0] == '@') want = dir.path + want.substr(1);

        // Rows that expect an empty directory pass only if the parser clears what an earlier call
        // left here.
        std::strcpy(ctx.node_dir, "stale");
        Args a(args);
        // With all low bits set beforehand, a parser that merely added its options to the mask
        // would fail every row.
        DoorOptions opt = 0xFF;
        EXPECT_TRUE(parsecommandline(a.argc(), a.argv.data(), &opt));
        EXPECT_EQ(opt, c.options);
        EXPECT_EQ(std::string(ctx.node_dir), want);
    }
}

// Option names alone stay options even where a directory of that name
// exists.
TEST_F(CommandLineTest, OptionNamesAloneAreNoPath) {
    dir.write("NOASK/.keep", "");
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    // The argument is relative, so the directory NOASK must lie in the current directory for the
    // parser to be able to mistake it for a path.
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    Args a({"NOASK/FORCE"});
    DoorOptions opt = 0xFF;
    EXPECT_TRUE(parsecommandline(a.argc(), a.argv.data(), &opt));
    // Going back comes before the results are checked. EXPECT_TRUE carries on after a failure, so
    // nothing between the two chdir calls skips this one.
    EXPECT_EQ(chdir(here), 0);
    EXPECT_EQ(opt, OPT_FORCE);
    EXPECT_EQ(std::string(ctx.node_dir), "");
}

// The drop file itself as the argument: its directory is the node
// directory, and only that file is read.
TEST_F(CommandLineTest, DropFileAsTheArgument) {
    // The path is split after its last separator, and a bare name gets "./". A name that is no
    // drop file falls under the usual rules: "/bbs/node1/DOOR.BAK" starts with a slash and does
    // not exist, so it counts as an option, while "DORINFO.DEF" becomes a directory.
    const struct {
        std::vector<std::string> args;
        std::string node_dir, drop_file;
        DoorOptions options;
    } cases[] = {
        {{"/bbs/temp/1/door32.sys"}, "/bbs/temp/1/", "door32.sys", 0},
        {{"/NOASK", "C:\\BBS\\NODE2\\DOOR.SYS"}, "C:\\BBS\\NODE2\\", "DOOR.SYS", OPT_NOASK},
        // A path that holds an option's letters is no option.
        {{"/bbs/NEWUSERS/DorInfo1.Def"}, "/bbs/NEWUSERS/", "DorInfo1.Def", 0},
        {{"door.sys"}, "./", "door.sys", 0},
        {{"/bbs/node1/xtrn.dat"}, "/bbs/node1/", "xtrn.dat", 0},
        // A later directory puts the loader back to looking for each.
        {{"/bbs/node1/DOOR.SYS", "node2"}, "node2/", "", 0},
        // ENiGMA's names past node 9.
        {{"/x/DORINFO0.DEF"}, "/x/", "DORINFO0.DEF", 0},
        {{"/x/dorinfoa.def"}, "/x/", "dorinfoa.def", 0},
        // Names that are no drop file the loader reads.
        {{"/bbs/node1/DOOR.BAK"}, "", "", 0},
        {{"DORINFO.DEF"}, "DORINFO.DEF/", "", 0},
        {{"/x/DORINFO!.DEF"}, "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        Args a(c.args);
        DoorOptions opt = 0xFF;
        ASSERT_TRUE(parsecommandline(a.argc(), a.argv.data(), &opt));
        EXPECT_EQ(opt, c.options);
        EXPECT_EQ(std::string(ctx.node_dir), c.node_dir);
        // ctx is not reset between rows. DOOR.BAK comes right after dorinfoa.def, so its empty
        // name also shows that a call forgets the last drop file.
        EXPECT_EQ(std::string(ctx.drop_file), c.drop_file);
    }
}

TEST_F(CommandLineTest, LongDirectoryStaysInsideNodeDir) {
    const std::string dir127(127, 'd');
    const std::string dir126(126, 'd');
    const std::string dir300(300, 'd');
    // At most 127 characters are kept. 126 leave room for the added slash, 127 fill the space
    // without one, and 300 are cut to 127.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir126, dir126 + "/"},
        {dir127, dir127},
        {dir300, dir127},
    };
    for (const auto& [arg, want] : cases) {
        Args a({arg});
        DoorOptions opt = 0;
        ASSERT_TRUE(parsecommandline(a.argc(), a.argv.data(), &opt));
        EXPECT_EQ(std::string(ctx.node_dir), want);
    }
}

// The pieces are joined at compile time, so KV_VERSION and KV_NOTICE have to be string literals.
const char* const USAGE =
    "\r\nKorvel Bulletins v" KV_VERSION "/VOVU v2.34  " KV_NOTICE
    "\r\nUsage: KVNOTES [options]\r\n"
    "\r\nOptions: /NOASK = Don't ask to see the bulletin menu\r\n"
    "         /FORCE = Force users to read new bulletins\r\n"
    "         /NEW   = Only enter the bulletins menu if there are new bulletins\r\n";

TEST_F(CommandLineTest, UsageFirstEndsTheCallBeforeLoading) {
    // No drop file exists: reaching the loader would end with status 1.
    Args a({"/?", "/NOASK"});
    // Stays -1 unless doormain returns a value, so the 0 checked below must come from the call.
    int status = -1;
    ASSERT_NO_THROW(status = doormain(a.argc(), a.argv.data()));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(fake::take_output(), USAGE);
}

// A node directory that is not there ends the start with status 1 and a
// message that names it, even with SBBSNODE naming a node that would run.
TEST_F(CommandLineTest, MissingNodeDirectoryEndsInTheLoader) {
    dir.write("node1/DOOR32.SYS", "0\r\n0\r\n0\r\nBBS\r\n7\r\nA\r\nB\r\n50\r\n60\r\n1\r\n1\r\n");
    const struct {
        // The loader also tries the DORINFO file numbered after the directory: node9 adds
        // DORINFO9.DEF, while a name without a closing digit leaves only DORINFO1.DEF.
        std::string arg, node_dir, dorinfo;
    } cases[] = {
        {dir.path + "news/node9/", dir.path + "news/node9/", "DORINFO9.DEF, "},
        {dir.path + "node9", dir.path + "node9/", "DORINFO9.DEF, "},
        {dir.path + "node1/door32.sys.tmp", dir.path + "node1/door32.sys.tmp/", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        // The previous row's call was cut off by an exit, so its state and output must go before
        // the next one starts.
        support::freshcall();
        setenv("SBBSNODE", (dir.path + "node1").c_str(), 1);
        Args a({c.arg});
        EXPECT_EQ(support::exitstatus([&] { doormain(a.argc(), a.argv.data()); }), 1);
        EXPECT_EQ(fake::st.stdout_text,
                  "No drop file in " + c.node_dir + " (looked for XTRN.DAT, DOOR32.SYS, DOOR.SYS, " + c.dorinfo +
                      "DORINFO1.DEF).\nRun the door in its bulletin directory with the node directory or the drop "
                      "file as its argument.\n");
    }
}

// Only the exact argument "/?" asks for usage; with more behind it, it is an unknown option that
// sets nothing.
TEST_F(CommandLineTest, QuestionMarkWithMoreIsNoUsageRequest) {
    Args a({"/?x"});
    DoorOptions opt = 0;
    EXPECT_TRUE(parsecommandline(a.argc(), a.argv.data(), &opt));
    EXPECT_EQ(opt, 0);
}

TEST_F(CommandLineTest, TitleLines) {
    sendtitle(false);
    EXPECT_EQ(fake::take_output(), "Korvel Bulletins v" KV_VERSION "  " KV_NOTICE);
    // The flag only adds the line break. Taking the output above emptied it, so this text stands
    // alone.
    sendtitle(true);
    EXPECT_EQ(fake::take_output(), "Korvel Bulletins v" KV_VERSION "  " KV_NOTICE "\r\n");
}

}  // namespace
