// Message files and the node sync: where messages go, who is told, what a
// reader shows, and what it leaves behind when something fails.
#include <sys/file.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "kit/output/output.h"
#include "multinode_fixture.h"
#include "tests/support/inchild.h"

namespace {

// Checks the way of a message from the append functions through its file and the node record's
// flag bit to the reader that shows it. Appending writes the text first and then sets a bit in the
// records of the nodes concerned; syncnode reads this node's record and calls the readers for the
// bits it finds, and a reader empties the file it has shown. User message errors go to the
// terminal and node message errors to stdout, so the tests look at both. Further tests make
// opening, reading or writing fail, or end the call halfway, and check what is still on disk.
class MessagesTest : public MultinodeTest {
protected:
    void SetUp() override {
        MultinodeTest::SetUp();
        std::filesystem::create_directories(tmp.path + "MSGS");
    }
    // Node 1 is this node, with user 7 on it.
    void thisnode(uint16_t flags, uint8_t activity = 1) {
        // Nodes 2 to 4 carry other users, so a message for user 7 concerns node 1 alone. The file
        // has four records, which puts any higher node number past its end.
        nodes({innode(7, flags, activity), innode(8), innode(9), innode(10)});
    }
    // Gives text so that one comparison can tell a missing file ("none") from an empty one ("0").
    std::string size(const std::string& name) const {
        std::error_code ec;
        const auto n = std::filesystem::file_size(tmp.path + name, ec);
        return ec ? "none" : std::to_string(n);
    }
};

TEST_F(MessagesTest, FilesAreNamedByUserAndNodeNumber) {
    thisnode(0);
    appendusermsg(7, "a");
    // User numbers are padded to four digits, so 7 gives 0007, but a longer number is not cut.
    // Node numbers get an N and three digits.
    appendusermsg(12345, "b");
    appendnodemsg(3, "c");
    appendnodemsg(12, "d");
    EXPECT_EQ(tmp.read("MSGS/0007.MSG"), "a");
    EXPECT_EQ(tmp.read("MSGS/12345.MSG"), "b");
    EXPECT_EQ(tmp.read("MSGS/N003.MSG"), "c");
    EXPECT_EQ(tmp.read("MSGS/N012.MSG"), "d");
    EXPECT_EQ(filesize((tmp.path + "MSGS\\N003.MSG").c_str()), 1);
    // -1 stands for no such file and, in the next check, for a directory as well, which keeps both
    // apart from an empty file's 0.
    EXPECT_EQ(filesize((tmp.path + "MSGS\\N004.MSG").c_str()), -1);
    EXPECT_EQ(filesize((tmp.path + "MSGS").c_str()), -1);
    // Node 12 lies past the end of NODE.DAB: its file is written all the same.
    EXPECT_EQ(fake::take_output(), "\aError unlocking and reading NODE.DAB\r\n");
    EXPECT_EQ(fake::st.stdout_text, "");
}

TEST_F(MessagesTest, TwoAppendsAreReadOnceInOrderAndTheFileIsEmptied) {
    thisnode(0);
    ctx.term_flags = TERM_ANSI | TERM_COLOR;
    appendnodemsg(1, "\x01" "cFirst\r\n");
    appendnodemsg(1, "Second\r\n");
    EXPECT_EQ(filenode(1).flags, NF_NODE_MSG);
    readnodemsgs();
    // Both appends come out as one text with the colour code turned into its ANSI sequence, so the
    // file holds the raw codes and they are carried out only when shown.
    EXPECT_EQ(fake::take_output(), "\x1b[36mFirst\r\nSecond\r\n");
    EXPECT_EQ(size("MSGS/N001.MSG"), "0");
    EXPECT_EQ(filenode(1).flags, 0);

    appendusermsg(7, "one ");
    appendusermsg(7, "two");
    EXPECT_EQ(filenode(1).flags, NF_USER_MSG);
    readusermsgs(7);
    EXPECT_EQ(fake::take_output(), "one two");
    EXPECT_EQ(size("MSGS/0007.MSG"), "0");
    // Reading the text also cleared the bit, although the reader was called directly and not
    // through syncnode.
    EXPECT_EQ(filenode(1).flags, 0);
    EXPECT_EQ(fake::st.stdout_text, "");
}

// The node message never gets a line end of its own. Activities 1, 9 and 11 are there as the
// neighbours of the two menu values 0 and 10.
TEST_F(MessagesTest, UserMessagesStartAFreshLineOnlyAtTheMenus) {
    const struct {
        uint8_t activity;
        const char* before;
    } cases[] = {{0, "\r\n"}, {10, "\r\n"}, {1, ""}, {9, ""}, {11, ""}, {24, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "activity " << int{c.activity});
        thisnode(NF_USER_MSG | NF_NODE_MSG, c.activity);
        tmp.write("MSGS/0007.MSG", "U");
        tmp.write("MSGS/N001.MSG", "N");
        syncnode();
        EXPECT_EQ(fake::take_output(), std::string(c.before) + "UN");
    }
}

TEST_F(MessagesTest, SyncShowsUserThenNodeMessagesAndObeysTheExitRequest) {
    const struct {
        uint16_t flags;
        const char* shown;
        bool exits;
    } cases[] = {
        {NF_USER_MSG | NF_NODE_MSG, "UN", false},
        {NF_USER_MSG | NF_NODE_MSG | NF_EXIT_REQUEST, "UN", true},
        {NF_NODE_MSG | NF_EXIT_REQUEST, "N", true},
        {NF_EXIT_REQUEST, "", true},
        {NF_USER_MSG, "U", false},
        {0, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags);
        thisnode(c.flags);
        tmp.write("MSGS/0007.MSG", "U");
        tmp.write("MSGS/N001.MSG", "N");
        EXPECT_EQ(support::exitstatus(syncnode), c.exits ? 0 : support::RETURNED);
        EXPECT_EQ(fake::take_output(), c.shown);
        EXPECT_EQ(fake::st.stdout_text, "");
        // What was shown is gone; the rest waits.
        EXPECT_EQ(tmp.read("MSGS/0007.MSG"), (c.flags & NF_USER_MSG) ? "" : "U");
        EXPECT_EQ(tmp.read("MSGS/N001.MSG"), (c.flags & NF_NODE_MSG) ? "" : "N");
        EXPECT_EQ(filenode(1).flags, c.flags & NF_EXIT_REQUEST);
    }
}

TEST_F(MessagesTest, EmptySyncCostsOneRecordReadAndNoOpen) {
    // Neither bit asks syncnode for anything, so the one read of the node record has to be the
    // whole cost.
    thisnode(NF_MARK_L | 0x8000);
    // Starts the counts here, so that they cover the sync and not the setup.
    calls = CallCounts{};
    syncnode();
    EXPECT_EQ(calls.read_at, 1);
    EXPECT_EQ(calls.opens, 0);
    EXPECT_EQ(calls.locks, 0);
    EXPECT_EQ(fake::take_output(), "");
}

TEST_F(MessagesTest, ReadersWithNothingWaitingLeaveFilesAloneAndOnlyTheNodeReaderClearsItsBit) {
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty files" : "no files");
        if (empty) {
            tmp.write("MSGS/0007.MSG", "");
            tmp.write("MSGS/N001.MSG", "");
        }
        thisnode(NF_USER_MSG | NF_NODE_MSG);
        calls = CallCounts{};
        readusermsgs(7);
        // With nothing to read the user reader leaves before it touches the node record, hence no
        // lock. The node reader clears its bit first and looks at the file afterwards.
        EXPECT_EQ(filenode(1).flags, NF_USER_MSG | NF_NODE_MSG);
        EXPECT_EQ(calls.locks, 0);
        readnodemsgs();
        EXPECT_EQ(filenode(1).flags, NF_USER_MSG);
        // The size alone tells the readers that nothing waits, so neither a missing nor an empty
        // file is opened.
        EXPECT_EQ(calls.opens, 0);
        EXPECT_EQ(fake::take_output(), "");
        EXPECT_EQ(tmp.exists("MSGS/N001.MSG"), empty);
    }
}

TEST_F(MessagesTest, NodeMessageIsAnnouncedOnlyToANodeWithACaller) {
    const struct {
        uint8_t status;
        uint16_t flags_after;
    } cases[] = {
        {NS_WAITING, 0},          {NS_IN_USE, NF_NODE_MSG}, {NS_IN_USE_HIDDEN, NF_NODE_MSG},
        {NS_LOGON, 0},            {NS_OFFLINE, 0},          {NS_EVENT_RUNNING, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << int{c.status});
        NodeRecord target = innode(8);
        target.status = c.status;
        nodes({innode(7), target});
        // Empties the file left by the row before, so that it must hold exactly this row's text.
        tmp.write("MSGS/N002.MSG", "");
        appendnodemsg(2, "hello");
        EXPECT_EQ(tmp.read("MSGS/N002.MSG"), "hello");
        EXPECT_EQ(filenode(2).flags, c.flags_after);
        // Setting the bit takes one lock on the record. Where no caller is on the node, the text
        // is stored but the record is not even locked.
        EXPECT_EQ(calls.locks, c.flags_after ? 1 : 0);
    }
    // A bit already set is not written again.
    nodes({innode(7), innode(8, NF_NODE_MSG)});
    appendnodemsg(2, " again");
    EXPECT_EQ(calls.locks, 0);
    EXPECT_EQ(tmp.read("MSGS/N002.MSG"), "hello again");
}

TEST_F(MessagesTest, UserMessageIsAnnouncedOnEveryNodeTheUserIsOn) {
    // Carries user 7 in its record but has no caller, so it must be passed over although the
    // number matches.
    NodeRecord waiting = innode(7);
    waiting.status = NS_WAITING;
    nodes({innode(7), innode(8), innode(7, NF_USER_MSG | NF_MARK_D), waiting, innode(7)});
    // The node scan must reach the fifth record; with four nodes the last one would not be told.
    ctx.node_count = 5;
    const std::string before3 = recordbytes(filenode(3));
    appendusermsg(7, "hi");
    EXPECT_EQ(tmp.read("MSGS/0007.MSG"), "hi");
    EXPECT_EQ(filenode(1).flags, NF_USER_MSG);
    EXPECT_EQ(filenode(2).flags, 0);
    EXPECT_EQ(filenode(4).flags, 0);
    EXPECT_EQ(filenode(5).flags, NF_USER_MSG);
    // Node 3 had the bit: only nodes 1 and 5 were locked and written.
    EXPECT_EQ(calls.locks, 2);
    // Comparing the whole record shows that the other flag and every other field of node 3
    // survived too.
    EXPECT_EQ(recordbytes(filenode(3)), before3);
}

TEST_F(MessagesTest, FileTooLargeToShowIsToldAndKept) {
    const std::string big(40000, 'x');
    thisnode(NF_USER_MSG | NF_NODE_MSG);
    tmp.write("MSGS/0007.MSG", big);
    tmp.write("MSGS/N001.MSG", big);
    syncnode();
    // The same failure is told in two ways: with a bell on the caller's screen for the user file,
    // on stdout for the node file.
    EXPECT_EQ(fake::take_output(), "\aError reading 40000 bytes from " + tmp.path + "MSGS\\0007.MSG\r\n");
    EXPECT_EQ(fake::st.stdout_text, "Couldn't read 40000 bytes from " + tmp.path + "MSGS\\N001.MSG\r\n");
    EXPECT_EQ(tmp.read("MSGS/0007.MSG"), big);
    EXPECT_EQ(tmp.read("MSGS/N001.MSG"), big);
    // The bits were cleared before the reads; the texts wait for the next one.
    EXPECT_EQ(filenode(1).flags, 0);

    // The largest file that can be shown is shown.
    const std::string most(MESSAGE_FILE_MAX, 'y');
    tmp.write("MSGS/N001.MSG", most);
    // The bit is clear at this point, so the reader called directly goes by the file and not by
    // the flag.
    readnodemsgs();
    EXPECT_EQ(fake::take_output(), most);
}

TEST_F(MessagesTest, EverySizeIsToldAsItIsPast4GiBToo) {
    // Sparse past the limit: only the length matters there.
    struct Case {
        uint64_t size;
        bool shown;
    };
    // 32767 is the largest size shown and 32768 the first refused. The last two would turn into 0
    // and 10 if the size were cut to 32 bits, and would then pass for an empty file and a short
    // message.
    const Case cases[] = {{0, false}, {32767, true}, {32768, false}, {1ull << 32, false}, {(1ull << 32) + 10, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        thisnode(NF_USER_MSG | NF_NODE_MSG);
        for (const char* name : {"MSGS/0007.MSG", "MSGS/N001.MSG"}) {
            const std::string path = tmp.path + name;
            if (c.size <= 32768) {
                tmp.write(name, std::string(c.size, 'm'));
            } else {
                tmp.write(name, "");
                // Stretches the file without writing data, so sizes past 4 GiB cost no real disk
                // space.
                std::filesystem::resize_file(path, c.size);
            }
        }
        EXPECT_EQ(filesize((tmp.path + "MSGS\\N001.MSG").c_str()), static_cast<int64_t>(c.size));
        fake::st.stdout_text.clear();
        syncnode();
        const std::string n = std::to_string(c.size);
        if (c.shown) {
            // Both files hold the same text and are shown one after the other, which gives 65534
            // characters for 32767.
            EXPECT_EQ(fake::take_output(), std::string(2 * c.size, 'm'));
            EXPECT_EQ(fake::st.stdout_text, "");
            EXPECT_EQ(size("MSGS/N001.MSG"), "0");
        } else if (c.size == 0) {
            EXPECT_EQ(fake::take_output(), "");
            EXPECT_EQ(fake::st.stdout_text, "");
        } else {
            EXPECT_EQ(fake::take_output(), "\aError reading " + n + " bytes from " + tmp.path + "MSGS\\0007.MSG\r\n");
            EXPECT_EQ(fake::st.stdout_text, "Couldn't read " + n + " bytes from " + tmp.path + "MSGS\\N001.MSG\r\n");
            EXPECT_EQ(size("MSGS/0007.MSG"), n);
            EXPECT_EQ(size("MSGS/N001.MSG"), n);
        }
    }
}

TEST_F(MessagesTest, FileHeldByAnotherNodeIsToldOnEachReadersChannel) {
    thisnode(NF_USER_MSG | NF_NODE_MSG);
    tmp.write("MSGS/0007.MSG", "U");
    tmp.write("MSGS/N001.MSG", "N");
    const int u = ::open((tmp.path + "MSGS/0007.MSG").c_str(), O_RDONLY);
    const int n = ::open((tmp.path + "MSGS/N001.MSG").c_str(), O_RDONLY);
    // flock ties a lock to the open file and not to the process, so a shared lock held here blocks
    // the reader's own open just as another node's would.
    ASSERT_EQ(::flock(u, LOCK_SH | LOCK_NB), 0);
    ASSERT_EQ(::flock(n, LOCK_SH | LOCK_NB), 0);
    syncnode();
    const std::string denied = "\a\r\nNOPEN: ACCESS DENIED\r\n\a";
    // The denial is written to the terminal by each failed open. After the first the user reader
    // adds its error there, while the node reader's goes to stdout, so the second denial stands
    // alone.
    EXPECT_EQ(fake::take_output(),
              denied + "\aError opening " + tmp.path + "MSGS\\0007.MSG for read/write access\r\n" + denied);
    EXPECT_EQ(fake::st.stdout_text, "Couldn't open " + tmp.path + "MSGS\\N001.MSG for read/write\r\n");
    EXPECT_EQ(tmp.read("MSGS/0007.MSG"), "U");
    EXPECT_EQ(tmp.read("MSGS/N001.MSG"), "N");
    ::close(u);
    ::close(n);
}

TEST_F(MessagesTest, MessageFileThatIsADirectoryIsNeverShownNorAnnounced) {
    std::filesystem::create_directories(tmp.path + "MSGS/0007.MSG");
    std::filesystem::create_directories(tmp.path + "MSGS/N001.MSG");
    thisnode(NF_USER_MSG | NF_NODE_MSG);
    syncnode();
    EXPECT_EQ(fake::take_output(), "");
    EXPECT_EQ(fake::st.stdout_text, "");
    // A directory has no file size, so the readers treat it as nothing waiting: the node bit is
    // cleared and the user bit stays, just as with a missing file.
    EXPECT_EQ(filenode(1).flags, NF_USER_MSG);

    thisnode(0);
    appendusermsg(7, "hi");
    appendnodemsg(1, "hi");
    EXPECT_EQ(fake::take_output(),
              "\aError opening/creating " + tmp.path + "MSGS\\0007.MSG for creat/append access\r\n");
    EXPECT_EQ(fake::st.stdout_text, "Couldn't open " + tmp.path + "MSGS\\N001.MSG for append\r\n");
    // The text could not be stored, so no node is told of it.
    EXPECT_EQ(filenode(1).flags, 0);
}

TEST_F(MessagesTest, ShortAppendIsToldAndNotAnnounced) {
    thisnode(0);
    tmp.write("MSGS/0007.MSG", std::string(30, 'u'));
    tmp.write("MSGS/N001.MSG", std::string(30, 'n'));
    // This node runs under a file-size limit that lets each file grow by
    // five bytes only.
    const std::string report = support::inchild([] {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim{};
        lim.rlim_cur = lim.rlim_max = 35;
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return std::string("no limit");
        appendusermsg(7, "0123456789");
        appendnodemsg(1, "0123456789");
        return fake::st.out + "|" + fake::st.stdout_text;
    });
    EXPECT_EQ(report, "\aError writing 10 bytes to " + tmp.path + "MSGS\\0007.MSG\r\n|Error writing 10 bytes to " +
                          tmp.path + "MSGS\\N001.MSG\r\n");
    EXPECT_EQ(filenode(1).flags, 0);
}

}  // namespace

namespace {

// Message n as this kit writes it, from node 2: a header line and a text.
std::string numbered(int n, const std::string& extra = "") {
    char text[32];
    std::snprintf(text, sizeof text, "message %02d", n);
    // Each message takes two lines on the screen, a number the pause below depends on. The "4"
    // stands in a literal of its own because \x014 would be read as a single escape.
    return std::string("\a\x01_\x01w\x01hNode  2: \x01gBOB\x01n\x01g sent you a message:\r\n\x01w\x01h\x01" "4") + text +
           extra + "\x01n\r\n";
}

// Twelve messages wait on a 24-row screen that already shows three lines:
// ten are shown, then the pause. However the call ends there (or, with the
// sync code in message 11, at the host's exit request just after it), the
// rest is in the file again and announced, and the next sync shows it.
TEST_F(MessagesTest, TextTakenButNotShownGoesBackWhenTheCallEnds) {
    enum Ending { HANGUP, TIMEUP, INACTIVE, EXIT_REQUEST };
    struct Case {
        const char* what;
        Ending ending;
        bool user_file;
    } cases[] = {
        {"hang-up", HANGUP, false},     {"time up", TIMEUP, false},
        {"inactive", INACTIVE, false},  {"exit request", EXIT_REQUEST, false},
        {"hang-up, user messages", HANGUP, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare();
        std::filesystem::create_directories(tmp.path + "MSGS");
        const uint16_t bit = c.user_file ? NF_USER_MSG : NF_NODE_MSG;
        thisnode(static_cast<uint16_t>(bit | (c.ending == EXIT_REQUEST ? NF_EXIT_REQUEST : 0)));
        std::string all, rest;
        for (int n = 1; n <= 12; n++) {
            const std::string m = numbered(n, n == 11 && c.ending == EXIT_REQUEST ? " \x01S" : "");
            all += m;
            if (n >= 11) rest += m;
        }
        const std::string file = c.user_file ? "MSGS/0007.MSG" : "MSGS/N001.MSG";
        tmp.write(file, all);
        ctx.screen_rows = 24;
        ctx.line_counter = 3;
        ctx.seconds_left = 6000;
        ctx.call_start = plat_time();
        ctx.inactivity_warning = ctx.inactivity_timeout = 600;
        nodesync_hook = syncnode;
        callend_hook = putbackmsgs;
        if (c.ending == HANGUP) fake::st.hungup = true;
        if (c.ending == TIMEUP) ctx.call_start -= 7000;
        if (c.ending == INACTIVE) ctx.inactivity_warning = ctx.inactivity_timeout = 0;
        if (c.ending == EXIT_REQUEST) fake::type(" ");
        const int status = support::exitstatus(syncnode);
        nodesync_hook = nullptr;
        callend_hook = nullptr;
        EXPECT_EQ(status, 0);
        const std::string out = fake::take_output();
        EXPECT_NE(out.find("message 10"), std::string::npos);
        EXPECT_EQ(out.find("message 12"), std::string::npos);
        EXPECT_TRUE(tmp.read(file) == rest) << tmp.read(file).size();
        EXPECT_TRUE(filenode(1).flags & bit);

        // The next sync shows the two, and nothing goes back after it.
        prepare();
        ctx.node_number = 1;
        ctx.node_file = plat_open("NODE.DAB", PLAT_READWRITE, PLAT_DENY_NONE, nullptr);
        if (c.ending == EXIT_REQUEST) updatenodeflag(1, NF_EXIT_REQUEST, false);
        syncnode();
        const std::string next = fake::take_output();
        EXPECT_NE(next.find("message 11"), std::string::npos);
        EXPECT_NE(next.find("message 12"), std::string::npos);
        EXPECT_EQ(size(file), "0");
    }
}

}  // namespace

namespace {

std::string numbers(int from, int to, const std::string& extra_in_first = "") {
    std::string all;
    for (int n = from; n <= to; n++) all += numbered(n, n == from ? extra_in_first : "");
    return all;
}

// Where each needle is found, each after the one before; npos for one
// missing or out of place.
bool inorder(const std::string& hay, const std::vector<std::string>& needles) {
    size_t at = 0;
    for (const std::string& n : needles) {
        at = hay.find(n, at);
        if (at == std::string::npos) return false;
        at += n.size();
    }
    return true;
}

class PutBackTest : public MessagesTest {
protected:
    void TearDown() override {
        nodesync_hook = nullptr;
        callend_hook = nullptr;
        MessagesTest::TearDown();
    }
    // A sync from a text on a 24-row screen that already shows `lines`
    // lines, as the menu screen runs it; the guards put back what they
    // end. The exit status when the call ended there, else -1.
    static int syncat(int lines, int rows = 24) {
        ctx.screen_rows = static_cast<int8_t>(rows);
        ctx.line_counter = static_cast<uint8_t>(lines);
        ctx.seconds_left = 6000;
        ctx.call_start = plat_time();
        ctx.inactivity_warning = ctx.inactivity_timeout = 600;
        if (!nodesync_hook) nodesync_hook = syncnode;
        callend_hook = putbackmsgs;
        return support::exitstatus(syncnode);
    }
    // The next call on this node: fresh state, hooks off, no paging.
    void nextcall() {
        nodesync_hook = nullptr;
        callend_hook = nullptr;
        prepare();
        ctx.node_file = plat_open("NODE.DAB", PLAT_READWRITE, PLAT_DENY_NONE, nullptr);
    }
};

// Notes 1-12 wait; the pause comes after note 1, and while the caller sits
// there another node sends note 13. The call ends at that pause: 2-12
// come first next time, then 13.
TEST_F(PutBackTest, TheRestGoesBackAheadOfWhatArrivedDuringThePause) {
    for (bool user_file : {false, true}) {
        SCOPED_TRACE(user_file ? "user messages" : "node messages");
        nextcall();
        const uint16_t bit = user_file ? NF_USER_MSG : NF_NODE_MSG;
        const std::string file = user_file ? "MSGS/0007.MSG" : "MSGS/N001.MSG";
        thisnode(bit);
        tmp.write(file, numbers(1, 12));
        static bool to_user;
        to_user = user_file;
        fake::st.on_idle = [] {
            if (fake::st.hungup) return;
            if (to_user) appendusermsg(7, numbered(13).c_str());
            else appendnodemsg(1, numbered(13).c_str());
            fake::st.hungup = true;
        };
        EXPECT_EQ(syncat(21), 0);
        const std::string out = fake::take_output();
        EXPECT_TRUE(inorder(out, {"message 01", "[Hit a key]"}));
        EXPECT_EQ(out.find("message 02"), std::string::npos);
        EXPECT_TRUE(tmp.read(file) == numbers(2, 12) + numbered(13)) << tmp.read(file).substr(0, 120);
        EXPECT_TRUE(filenode(1).flags & bit);

        nextcall();
        syncnode();
        EXPECT_TRUE(inorder(fake::take_output(), {"message 02", "message 12", "message 13"}));
        EXPECT_EQ(size(file), "0");
    }
}

// A message that runs the sync shows what arrived after it inside itself.
// Both go back into the one file in the order they came: the outer text
// (from the start of its message) before the inner one's rest.
void innermessages() {
    appendnodemsg(1, numbers(21, 30).c_str());
    syncnode();
}

TEST_F(PutBackTest, NestedShowingsOfOneFileGoBackInTheOrderTheyCame) {
    thisnode(NF_NODE_MSG);
    const std::string outer = numbers(1, 3, " \x01S");
    tmp.write("MSGS/N001.MSG", outer);
    nodesync_hook = innermessages;
    fake::st.hungup = true;
    EXPECT_EQ(syncat(12), 0);
    const std::string out = fake::take_output();
    EXPECT_TRUE(inorder(out, {"message 01", "message 21", "message 25", "[Hit a key]"}));
    EXPECT_EQ(out.find("message 26"), std::string::npos);
    EXPECT_TRUE(tmp.read("MSGS/N001.MSG") == outer + numbers(26, 30)) << tmp.read("MSGS/N001.MSG").size();
    EXPECT_EQ(filenode(1).flags, NF_NODE_MSG);
}

// Ctrl-C, or Ctrl-K for a host that drops Ctrl-C, or the break key, at a
// pause inside waiting messages stops them; the rest waits in its file, announced, and
// the sync after it shows the rest.
TEST_F(PutBackTest, AStopKeyAtAPauseInsideMessagesPutsTheRestBack) {
    struct Case {
        const char* what;
        uint8_t key;
        uint8_t scan;
        bool user_file;
    } cases[] = {
        {"Ctrl-C", 0x03, 0, false},
        {"Ctrl-K", 0x0B, 0, false},
        {"Ctrl-C on the local keyboard", 0x03, 0x2E, false},
        {"Ctrl-K, user messages", 0x0B, 0, true},
        {"the break key", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nextcall();
        const uint16_t bit = c.user_file ? NF_USER_MSG : NF_NODE_MSG;
        const std::string file = c.user_file ? "MSGS/0007.MSG" : "MSGS/N001.MSG";
        thisnode(bit);
        tmp.write(file, numbers(1, 12));
        if (c.key != 0) {
            fake::key(c.key, c.scan);
        } else {
            plat_set_break_handler(onbreak);
            fake::st.on_idle = [] { fake::press_break(); };
        }
        EXPECT_EQ(syncat(3), -1);
        EXPECT_NE(ctx.abort_flag, 0) << "the text that ran the sync stops too";
        const std::string out = fake::take_output();
        EXPECT_TRUE(inorder(out, {"message 10", "[Hit a key]"}));
        EXPECT_EQ(out.find("message 11"), std::string::npos);
        EXPECT_TRUE(tmp.read(file) == numbers(11, 12)) << tmp.read(file).size();
        EXPECT_EQ(filenode(1).flags, bit);

        nextcall();
        syncnode();
        EXPECT_TRUE(inorder(fake::take_output(), {"message 11", "message 12"}));
        EXPECT_EQ(size(file), "0");
        EXPECT_EQ(filenode(1).flags, 0);
    }
}

// A guard that ends the call inside a stop key's put-back puts nothing back
// a second time. Here another node holds this node's record once the
// put-back has opened the file, so announcing fails, and on a two-row
// screen the failure's line brings a pause where the caller is gone.
TEST_F(PutBackTest, AGuardInsideAStopKeysPutBackPutsNothingBackTwice) {
    thisnode(NF_NODE_MSG);
    tmp.write("MSGS/N001.MSG", numbers(1, 3));
    LockHolder other;
    int opens = 0;
    fake::st.on_open = [&](const char* path) {
        if (std::string(path).find("N001.MSG") != std::string::npos && ++opens == 2) {
            ASSERT_TRUE(other.hold(nodepath(), 0, NODE_RECORD_SIZE));
        }
    };
    fake::type("\x03");
    fake::st.hungup = true;
    EXPECT_EQ(syncat(0, 2), 0);
    EXPECT_EQ(opens, 2);
    EXPECT_NE(fake::take_output().find("Error unlocking and reading NODE.DAB"), std::string::npos);
    EXPECT_TRUE(tmp.read("MSGS/N001.MSG") == numbers(1, 3)) << tmp.read("MSGS/N001.MSG").size();
}

// A one-line message whose line feed brings the pause has been shown whole
// when the call ends (or Ctrl-C comes) there: nothing goes back, and no bit
// is left set for an empty file.
TEST_F(PutBackTest, AMessageShownWholeBeforeThePauseIsNotPutBack) {
    for (bool user_file : {false, true}) {
        for (bool ctrl_c : {false, true}) {
            SCOPED_TRACE(testing::Message() << (user_file ? "user" : "node") << (ctrl_c ? ", Ctrl-C" : ", hang-up"));
            nextcall();
            const std::string file = user_file ? "MSGS/0007.MSG" : "MSGS/N001.MSG";
            thisnode(user_file ? NF_USER_MSG : NF_NODE_MSG);
            tmp.write(file, "\aOne line from node 2\r\n");
            if (ctrl_c) fake::type("\x03");
            else fake::st.hungup = true;
            EXPECT_EQ(syncat(22), ctrl_c ? -1 : 0);
            EXPECT_TRUE(inorder(fake::take_output(), {"One line from node 2\r\n", "[Hit a key]"}));
            EXPECT_EQ(size(file), "0");
            EXPECT_EQ(filenode(1).flags, 0);
        }
    }
}

// Level n of messages that each run the sync, each arriving just before
// the sync of the level above it; level 5 is the last.
int level = 0;
bool straight = false;
void nextlevel() {
    if (level >= 5) return;
    level++;
    char text[32];
    std::snprintf(text, sizeof text, "<L%d\x01S/L%d>", level, level);
    appendnodemsg(1, text);
    if (straight) readnodemsgs();
    else syncnode();
}

// The sync nests no deeper than the put-back has slots: a fifth level
// stays in its file, announced, for a later sync.
TEST_F(PutBackTest, SyncsNestedPastTheSlotsLeaveTheDeepestForALaterOne) {
    thisnode(0);
    level = 0;
    straight = false;
    nodesync_hook = nextlevel;
    fake::st.hungup = false;
    ctx.screen_rows = 0;
    nextlevel();
    EXPECT_EQ(fake::take_output(), "<L1<L2<L3<L4/L4>/L3>/L2>/L1>");
    EXPECT_EQ(tmp.read("MSGS/N001.MSG"), "<L5\x01S/L5>");
    EXPECT_EQ(filenode(1).flags, NF_NODE_MSG);
    nodesync_hook = nullptr;
    syncnode();
    EXPECT_EQ(fake::take_output(), "<L5/L5>");
}

// Readers called straight (not through the sync) nest past the slots: the
// fifth shows its text without one, and nothing is written past them (the
// sanitizer build watches). Afterwards no slot is left taken: a guard
// puts nothing back.
TEST_F(PutBackTest, ReadersNestedStraightPastTheSlotsShowTheirText) {
    thisnode(0);
    level = 0;
    straight = true;
    nodesync_hook = nextlevel;
    ctx.screen_rows = 0;
    nextlevel();
    straight = false;
    EXPECT_EQ(fake::take_output(), "<L1<L2<L3<L4<L5/L5>/L4>/L3>/L2>/L1>");
    EXPECT_EQ(size("MSGS/N001.MSG"), "0");
    putbackmsgs();
    EXPECT_EQ(size("MSGS/N001.MSG"), "0");
    EXPECT_EQ(filenode(1).flags, 0);
}

// A user message put back is announced on this node even when its record
// does not show the caller (the host wrote it otherwise): the caller may
// come back here. Other nodes the user is on are told too.
TEST_F(PutBackTest, AUserMessagePutBackIsAnnouncedHereWhateverTheRecordSays) {
    struct Case {
        const char* what;
        uint8_t status;
        uint16_t user;
    } cases[] = {{"waiting for a call", NS_WAITING, 7}, {"another user", NS_IN_USE, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nextcall();
        NodeRecord here = innode(c.user, NF_USER_MSG);
        here.status = c.status;
        nodes({here, innode(8), innode(7), innode(10)});
        tmp.write("MSGS/0007.MSG", numbers(1, 12));
        fake::st.hungup = true;
        EXPECT_EQ(syncat(3), 0);
        EXPECT_TRUE(tmp.read("MSGS/0007.MSG") == numbers(11, 12));
        EXPECT_EQ(filenode(1).flags, NF_USER_MSG);
        EXPECT_EQ(filenode(2).flags, 0);
        EXPECT_EQ(filenode(3).flags, NF_USER_MSG);
    }
}

}  // namespace
