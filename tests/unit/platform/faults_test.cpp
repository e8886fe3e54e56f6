// The file services when a system call fails or falls short, made so in
// process through the platform's system-call table: opens that fail with
// EEXIST, EINTR or ENOSPC, writes and reads that come up short or fail,
// and share and record locks that are refused.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/syscalls_internal.h"
#include "tests/fake/fake_platform.h"

namespace {

// What the planted calls saw, and what they are to do.
struct Plan {
    int fail_errno = 0;      // errno of the planted failure
    int failures = 1;        // how many calls fail before the real ones run
    size_t short_by = 0;     // a write or read this much short of asked
    std::vector<int> open_flags;
    std::vector<int> closed;
};
Plan plan;

class SysFaults : public ::testing::Test {
protected:
    void SetUp() override { plan = Plan{}; }
    void TearDown() override { sys_restore(); }
    fake::TempDir tmp;
};

// ---- Opens ---------------------------------------------------------------------

int countingopen(const char* path, int flags, mode_t mode) {
    plan.open_flags.push_back(flags);
    if (plan.failures > 0) {
        plan.failures--;
        // EEXIST as from a network file system: another machine made the
        // file in the same moment.
        if (plan.fail_errno == EEXIST) ::close(sys_real.open(path, O_WRONLY | O_CREAT, 0666));
        errno = plan.fail_errno;
        return -1;
    }
    return sys_real.open(path, flags, mode);
}

TEST_F(SysFaults, CreatingOpensRetryOnEexistAndEintrAndFailOnOtherErrors) {
    struct Case {
        const char* what;
        int fail_errno;
        bool opens;
        PlatError err;
        size_t attempts;
        bool second_creates;   // the second attempt still asks to create
    };
    const Case cases[] = {
        {"EEXIST: open the file that is there", EEXIST, true, PLAT_OK, 2, false},
        {"EINTR: the same open again", EINTR, true, PLAT_OK, 2, true},
        {"ENOSPC: no retry", ENOSPC, false, PLAT_FAILED, 1, false},
        {"EACCES: no retry", EACCES, false, PLAT_FAILED, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plan = Plan{};
        plan.fail_errno = c.fail_errno;
        sys.open = countingopen;
        ::unlink("NEW.MSG");
        PlatError err = PLAT_OK;
        const int fd = plat_open("NEW.MSG", PLAT_WRITE_APPEND, PLAT_DENY_ALL, &err);
        EXPECT_EQ(fd >= 0, c.opens);
        EXPECT_EQ(err, c.err);
        ASSERT_EQ(plan.open_flags.size(), c.attempts);
        EXPECT_TRUE(plan.open_flags[0] & O_CREAT);
        if (c.attempts > 1) {
            EXPECT_EQ((plan.open_flags[1] & O_CREAT) != 0, c.second_creates);
            EXPECT_TRUE(plan.open_flags[1] & O_APPEND);
        }
        if (fd >= 0) {
            EXPECT_EQ(plat_write(fd, "x", 1), 1);
            plat_close(fd);
        }
    }
}

TEST_F(SysFaults, EexistRetriedForAFileThatWentAgainCreatesItAgain) {
    // The file made by the other machine is gone again by the time the open
    // without O_CREAT runs: the next round creates it.
    sys.open = [](const char* path, int flags, mode_t mode) {
        plan.open_flags.push_back(flags);
        if (plan.open_flags.size() == 1) {
            errno = EEXIST;
            return -1;
        }
        return sys_real.open(path, flags, mode);
    };
    const int fd = plat_open("GONE.MSG", PLAT_WRITE_CREATE, PLAT_DENY_NONE, nullptr);
    ASSERT_GE(fd, 0);
    plat_close(fd);
    ASSERT_EQ(plan.open_flags.size(), 3u);
    EXPECT_FALSE(plan.open_flags[1] & O_CREAT);
    EXPECT_TRUE(plan.open_flags[2] & O_CREAT);
    EXPECT_TRUE(tmp.exists("GONE.MSG"));
}

// ---- Writes and reads ----------------------------------------------------------

ssize_t shortwrite(int fd, const void* buf, size_t n) {
    if (plan.failures > 0) {
        plan.failures--;
        if (plan.short_by == 0 || n <= plan.short_by) {
            errno = plan.fail_errno;
            return -1;
        }
        return sys_real.write(fd, buf, n - plan.short_by);
    }
    if (plan.fail_errno && plan.short_by) {
        // After the short write the file takes no more.
        errno = plan.fail_errno;
        return -1;
    }
    return sys_real.write(fd, buf, n);
}

TEST_F(SysFaults, AShortWriteIsFinishedAndAWriteTheFileRefusesIsToldAsShort) {
    struct Case {
        const char* what;
        int fail_errno;
        size_t short_by;
        long result;
        const char* file;
    };
    const Case cases[] = {
        {"short, then the rest", 0, 4, 10, "0123456789"},
        {"EINTR, then all", EINTR, 0, 10, "0123456789"},
        {"short, then ENOSPC", ENOSPC, 4, 6, "012345"},
        {"EFBIG at once", EFBIG, 0, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plan = Plan{};
        plan.fail_errno = c.fail_errno;
        plan.short_by = c.short_by;
        ::unlink("OUT.DAT");
        const int fd = plat_open("OUT.DAT", PLAT_WRITE_CREATE, PLAT_DENY_NONE, nullptr);
        ASSERT_GE(fd, 0);
        sys.write = shortwrite;
        EXPECT_EQ(plat_write(fd, "0123456789", 10), c.result);
        sys_restore();
        plat_close(fd);
        EXPECT_EQ(tmp.read("OUT.DAT"), c.file);
    }
}

TEST_F(SysFaults, AReadIsRetriedAfterEintrAndOtherwiseFails) {
    tmp.write("IN.DAT", "abcdef");
    const int fd = plat_open("IN.DAT", PLAT_READ, PLAT_DENY_NONE, nullptr);
    ASSERT_GE(fd, 0);
    char buf[16] = {};
    sys.read = [](int f, void* b, size_t n) -> ssize_t {
        if (plan.failures > 0) {
            plan.failures--;
            errno = plan.fail_errno;
            return -1;
        }
        return sys_real.read(f, b, n);
    };
    plan.fail_errno = EINTR;
    EXPECT_EQ(plat_read(fd, buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "abcdef");
    plan.fail_errno = EIO;
    plan.failures = 1;
    EXPECT_EQ(plat_read(fd, buf, sizeof buf), -1);
    plat_close(fd);
}

// ---- Locks ---------------------------------------------------------------------

TEST_F(SysFaults, ARefusedShareIsDeniedAndClosesTheFile) {
    tmp.write("SHARED.DAT", "x");
    struct Case {
        const char* what;
        int fail_errno;
        int failures;
        PlatError err;
    };
    const Case cases[] = {
        {"another open holds it", EWOULDBLOCK, 1, PLAT_DENIED},
        {"a signal, then granted", EINTR, 1, PLAT_OK},
        {"no locks here", ENOLCK, 1, PLAT_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plan = Plan{};
        plan.fail_errno = c.fail_errno;
        plan.failures = c.failures;
        sys.flock = [](int fd, int how) {
            if (plan.failures > 0) {
                plan.failures--;
                errno = plan.fail_errno;
                return -1;
            }
            return sys_real.flock(fd, how);
        };
        sys.close = [](int fd) {
            plan.closed.push_back(fd);
            return sys_real.close(fd);
        };
        PlatError err = PLAT_OK;
        const int fd = plat_open("SHARED.DAT", PLAT_READ, PLAT_DENY_WRITE, &err);
        EXPECT_EQ(err, c.err);
        if (c.err == PLAT_OK) {
            EXPECT_GE(fd, 0);
            EXPECT_TRUE(plan.closed.empty());
            plat_close(fd);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(plan.closed.size(), 1u) << "the refused file stays open";
        }
        sys_restore();
    }
}

TEST_F(SysFaults, ARefusedRecordLockFailsTheLockAndTheLockedRead) {
    tmp.write("NODE.DAB", std::string(30, 'n'));
    const int fd = plat_open("NODE.DAB", PLAT_READWRITE, PLAT_DENY_NONE, nullptr);
    ASSERT_GE(fd, 0);
    sys.fcntl_lock = [](int f, int cmd, struct flock* fl) {
        if (cmd == F_OFD_SETLK && fl->l_type != F_UNLCK) {
            errno = EAGAIN;
            return -1;
        }
        return sys_real.fcntl_lock(f, cmd, fl);
    };
    EXPECT_FALSE(plat_lock(fd, 15, 15));
    char rec[15];
    EXPECT_EQ(plat_read_at(fd, 15, rec, sizeof rec), -1);
    sys_restore();
    // Nothing was left held: the real lock and read go through.
    EXPECT_TRUE(plat_lock(fd, 15, 15));
    EXPECT_EQ(plat_read_at(fd, 15, rec, sizeof rec), 15);
    plat_unlock(fd, 15, 15);
    plat_close(fd);
}

}  // namespace
