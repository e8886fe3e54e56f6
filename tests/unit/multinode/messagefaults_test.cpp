// Message files when a system call misbehaves, planted in process through
// the platform's system-call table: a read that comes back short, another
// node's append in the moment after the reader empties the file, a
// creating open that another machine beat to the file, and a put-back that
// the file will not take.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "kit/output/output.h"
#include "multinode_fixture.h"
#include "platform/syscalls_internal.h"

namespace {

class MessageFaultsTest : public MultinodeTest {
protected:
    void SetUp() override {
        MultinodeTest::SetUp();
        std::filesystem::create_directories(tmp.path + "MSGS");
        late = nullptr;
        emptied = -1;
    }
    void TearDown() override {
        sys_restore();
        MultinodeTest::TearDown();
    }
    // Node 1 is this node, with user 7 on it.
    void thisnode(uint16_t flags) { nodes({innode(7, flags), innode(8), innode(9), innode(10)}); }

public:
    // The other node's append, run once the reader has emptied a file and
    // let go of it.
    static void (*late)();
    static int emptied;
};
void (*MessageFaultsTest::late)() = nullptr;
int MessageFaultsTest::emptied = -1;

TEST_F(MessageFaultsTest, AMessageFileReadShortStaysOnDiskAndIsTold) {
    const std::string text(30, 'm');
    thisnode(NF_USER_MSG | NF_NODE_MSG);
    tmp.write("MSGS/0007.MSG", text);
    tmp.write("MSGS/N001.MSG", text);
    sys.read = [](int fd, void* buf, size_t n) { return sys_real.read(fd, buf, n > 5 ? n - 5 : n); };
    syncnode();
    EXPECT_EQ(fake::take_output(), "\aError reading 30 bytes from " + tmp.path + "MSGS\\0007.MSG\r\n");
    EXPECT_EQ(fake::st.stdout_text, "Couldn't read 30 bytes from " + tmp.path + "MSGS\\N001.MSG\r\n");
    EXPECT_EQ(tmp.read("MSGS/0007.MSG"), text);
    EXPECT_EQ(tmp.read("MSGS/N001.MSG"), text);

    // Read whole at the next sync.
    sys_restore();
    fake::st.stdout_text.clear();
    thisnode(NF_USER_MSG | NF_NODE_MSG);
    syncnode();
    EXPECT_EQ(fake::take_output(), text + text);
    EXPECT_EQ(fake::st.stdout_text, "");
}

TEST_F(MessageFaultsTest, AMessageAppendedJustAfterTheReaderEmptiedTheFileComesAtTheNextSync) {
    struct Case {
        const char* what;
        const char* file;
        uint16_t flag;
        void (*append)();
    };
    const Case cases[] = {
        {"user message", "MSGS/0007.MSG", NF_USER_MSG, [] { appendusermsg(7, "late"); }},
        {"node message", "MSGS/N001.MSG", NF_NODE_MSG, [] { appendnodemsg(1, "late"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        thisnode(c.flag);
        tmp.write(c.file, "first ");
        late = c.append;
        sys.ftruncate = [](int fd, off_t length) {
            const int r = sys_real.ftruncate(fd, length);
            if (length == 0) emptied = fd;
            return r;
        };
        sys.close = [](int fd) {
            const int r = sys_real.close(fd);
            if (fd == emptied && late) {
                sys_restore();
                late();
                late = nullptr;
            }
            return r;
        };
        syncnode();
        EXPECT_EQ(late, nullptr) << "the file was never emptied";
        EXPECT_EQ(fake::take_output(), "first ");
        EXPECT_EQ(filenode(1).flags, c.flag) << "the late message is not announced";
        syncnode();
        EXPECT_EQ(fake::take_output(), "late");
        EXPECT_EQ(filenode(1).flags, 0);
        EXPECT_EQ(fake::st.stdout_text, "");
    }
}

TEST_F(MessageFaultsTest, AnAppendWhoseCreatingOpenMeetsEexistGoesIntoTheFileThere) {
    thisnode(0);
    // Another machine creates the file, with a message of its own, in the
    // moment of this node's creating open.
    sys.open = [](const char* path, int flags, mode_t mode) {
        if (flags & O_CREAT) {
            sys.open = sys_real.open;
            const int other = sys_real.open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
            (void)!::write(other, "other ", 6);
            ::close(other);
            errno = EEXIST;
            return -1;
        }
        return sys_real.open(path, flags, mode);
    };
    ASSERT_FALSE(tmp.exists("MSGS/N001.MSG"));
    appendnodemsg(1, "mine");
    EXPECT_EQ(tmp.read("MSGS/N001.MSG"), "other mine");
    EXPECT_EQ(filenode(1).flags, NF_NODE_MSG);
    EXPECT_EQ(fake::st.stdout_text, "");
}

// A call ends at the pause after the first of three messages, while another
// node's message has come in. The put-back grows the file by the rest
// first and then writes it over in order; when a write fails on the way,
// what arrived stays, and once the rest is in, both stay.
TEST_F(MessageFaultsTest, APutBackTheFileWillNotTakeLosesNothingThatWasThere) {
    struct Case {
        const char* what;
        int fail_at;       // the put-back's write that goes wrong (1: the growth)
        bool half;         // it writes half, and the next one fails
        bool all_after;    // every write after it fails too
        bool rest_kept;
    } cases[] = {
        {"growth refused", 1, false, false, false},
        {"growth cut short", 1, true, false, false},
        {"overwrite cut short", 2, true, false, true},
        {"overwrite and its undoing refused", 2, false, true, true},
    };
    const std::string taken = "\aA1\r\nA2\r\n\aB1\r\nB2\r\n\aC1\r\nC2\r\n";
    const std::string rest = taken.substr(9);
    const std::string arrived = "\aD1\r\nD2\r\n";
    static int writes, fail_at;
    static bool half, all_after;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare();
        std::filesystem::create_directories(tmp.path + "MSGS");
        thisnode(NF_NODE_MSG);
        tmp.write("MSGS/N001.MSG", taken);
        writes = 0;
        fail_at = c.fail_at;
        half = c.half;
        all_after = c.all_after;
        fake::st.on_idle = [] {
            if (fake::st.hungup) return;
            appendnodemsg(1, "\aD1\r\nD2\r\n");
            fake::st.hungup = true;
            sys.write = [](int fd, const void* buf, size_t n) -> ssize_t {
                const int w = ++writes;
                if (w == fail_at && half) return sys_real.write(fd, buf, n / 2);
                if (w == fail_at || (w == fail_at + 1 && half) || (w > fail_at && all_after)) {
                    errno = ENOSPC;
                    return -1;
                }
                return sys_real.write(fd, buf, n);
            };
        };
        ctx.screen_rows = 24;
        ctx.line_counter = 21;
        ctx.seconds_left = 6000;
        ctx.call_start = plat_time();
        ctx.inactivity_warning = ctx.inactivity_timeout = 600;
        callend_hook = putbackmsgs;
        const int status = support::exitstatus(syncnode);
        callend_hook = nullptr;
        sys_restore();
        // A put-back that had to be told fails the call's ending too.
        const bool quiet = c.what == std::string("overwrite cut short");
        EXPECT_EQ(status, quiet ? 0 : 1) << c.what;
        EXPECT_TRUE(tmp.read("MSGS/N001.MSG") == (c.rest_kept ? arrived + rest : arrived))
            << tmp.read("MSGS/N001.MSG").size();
        const std::string told = "Error writing 18 bytes to " + tmp.path + "MSGS\\N001.MSG\r\n";
        EXPECT_EQ(fake::st.stdout_text, quiet ? "" : told);
        EXPECT_EQ(filenode(1).flags, NF_NODE_MSG);
    }
}

}  // namespace
