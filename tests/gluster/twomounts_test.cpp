// Two nodes on two mounts of one shared volume: the share modes and record
// locks of one open must bind an open made through the other mount, and a
// record written under its lock must be what the next holder reads. One
// mount alone could be settled inside this machine's kernel; two mounts are
// two clients, as two BBS machines would be.
//
// KV_GLUSTER_A and KV_GLUSTER_B name one directory of the volume as reached
// through each mount (tests/gluster/run.sh sets them).
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/platform.h"

namespace {

constexpr uint32_t RECORD = 15;

class TwoMounts : public ::testing::Test {
protected:
    void SetUp() override {
        const char* a = std::getenv("KV_GLUSTER_A");
        const char* b = std::getenv("KV_GLUSTER_B");
        if (!a || !*a || !b || !*b) GTEST_SKIP() << "KV_GLUSTER_A and KV_GLUSTER_B are not set";
        name_ = std::string("/TWO") + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".DAB";
        a_ = a + name_;
        b_ = b + name_;
        std::ofstream(a_, std::ios::binary) << std::string(RECORD * 4, '\0');
    }
    void TearDown() override {
        if (!a_.empty()) std::remove(a_.c_str());
    }
    static int open(const std::string& path, PlatShare share, PlatError* err = nullptr) {
        return plat_open(path.c_str(), PLAT_READWRITE, share, err);
    }
    std::string name_, a_, b_;
};

const char* sharename(PlatShare s) {
    return s == PLAT_DENY_NONE ? "deny-none" : s == PLAT_DENY_WRITE ? "deny-write" : "deny-all";
}

TEST_F(TwoMounts, ShareModesBindTheOtherMount) {
    struct Case {
        PlatShare first, second;
        bool granted;
    };
    const Case cases[] = {
        {PLAT_DENY_WRITE, PLAT_DENY_WRITE, true},  {PLAT_DENY_WRITE, PLAT_DENY_ALL, false},
        {PLAT_DENY_ALL, PLAT_DENY_WRITE, false},   {PLAT_DENY_ALL, PLAT_DENY_ALL, false},
        {PLAT_DENY_ALL, PLAT_DENY_NONE, true},     {PLAT_DENY_NONE, PLAT_DENY_ALL, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(sharename(c.first)) + " then " + sharename(c.second));
        const int first = open(a_, c.first);
        ASSERT_GE(first, 0);
        PlatError err = PLAT_OK;
        const int second = open(b_, c.second, &err);
        EXPECT_EQ(second >= 0, c.granted);
        if (!c.granted) {
            EXPECT_EQ(err, PLAT_DENIED);
        }
        plat_close(second);
        plat_close(first);
    }
}

TEST_F(TwoMounts, RecordLockBindsTheOtherMountUntilUnlocked) {
    const int one = open(a_, PLAT_DENY_NONE);
    const int two = open(b_, PLAT_DENY_NONE);
    ASSERT_GE(one, 0);
    ASSERT_GE(two, 0);
    uint8_t buf[RECORD];
    ASSERT_TRUE(plat_lock(one, RECORD, RECORD));

    EXPECT_FALSE(plat_lock(two, RECORD, RECORD));
    EXPECT_FALSE(plat_lock(two, RECORD + 14, 1));
    EXPECT_EQ(plat_read_at(two, RECORD, buf, RECORD), -1);
    EXPECT_EQ(plat_read_at(two, RECORD + 7, buf, 1), -1);
    // The records either side are free.
    EXPECT_EQ(plat_read_at(two, 0, buf, RECORD), long{RECORD});
    EXPECT_TRUE(plat_lock(two, 2 * RECORD, RECORD));
    plat_unlock(two, 2 * RECORD, RECORD);
    // Reading one's own locked record keeps the lock.
    EXPECT_EQ(plat_read_at(one, RECORD, buf, RECORD), long{RECORD});
    EXPECT_FALSE(plat_lock(two, RECORD, RECORD));

    plat_unlock(one, RECORD, RECORD);
    EXPECT_EQ(plat_read_at(two, RECORD, buf, RECORD), long{RECORD});
    EXPECT_TRUE(plat_lock(two, RECORD, RECORD));
    EXPECT_FALSE(plat_lock(one, RECORD, RECORD));
    plat_close(two);
    plat_close(one);
}

// Each node counts up a field of one record under its lock, as a flag update
// does: a lock that did not bind the other mount, or a write the other mount
// did not see, loses a count.
TEST_F(TwoMounts, LockedUpdatesFromBothMountsAreNeverLost) {
    constexpr int ROUNDS = 200;
    auto count = [](const std::string& path) {
        const int fd = open(path, PLAT_DENY_NONE);
        if (fd < 0) _exit(2);
        int gaveup = 0;
        for (int i = 0; i < ROUNDS; i++) {
            // Patient, but bounded: a lock that never comes is a failure.
            int tries = 0;
            while (!plat_lock(fd, RECORD, RECORD) && ++tries < 20000) usleep(100);
            if (tries == 20000) {
                gaveup++;
                continue;
            }
            uint8_t rec[RECORD];
            if (plat_read_at(fd, RECORD, rec, RECORD) != long{RECORD}) _exit(3);
            const uint16_t n = static_cast<uint16_t>(rec[0] | rec[1] << 8) + 1;
            rec[0] = static_cast<uint8_t>(n);
            rec[1] = static_cast<uint8_t>(n >> 8);
            if (plat_write_at(fd, RECORD, rec, RECORD) != long{RECORD}) _exit(4);
            plat_unlock(fd, RECORD, RECORD);
        }
        plat_close(fd);
        _exit(gaveup ? 5 : 0);
    };
    pid_t pids[2];
    for (int k = 0; k < 2; k++) {
        pids[k] = fork();
        if (pids[k] == 0) count(k == 0 ? a_ : b_);
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "node status " << status;
    }
    const int fd = open(b_, PLAT_DENY_NONE);
    ASSERT_GE(fd, 0);
    uint8_t rec[RECORD];
    ASSERT_EQ(plat_read_at(fd, RECORD, rec, RECORD), long{RECORD});
    plat_close(fd);
    EXPECT_EQ(rec[0] | rec[1] << 8, 2 * ROUNDS);
}

// Two nodes that create one file at the same moment, each through its own
// mount, must both get it: the file system may fail one of the two creating
// opens with EEXIST, and the open takes the file that is there then.
TEST_F(TwoMounts, CreatingOpensFromBothMountsAtOnceBothSucceed) {
    constexpr int ROUNDS = 300;
    int failed = 0;
    for (int round = 0; round < ROUNDS; round++) {
        const std::string suffix = "." + std::to_string(round);
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        pid_t pids[2];
        for (int k = 0; k < 2; k++) {
            pids[k] = fork();
            if (pids[k] == 0) {
                close(go[1]);
                char c;
                // Both wake when the parent closes its end.
                if (read(go[0], &c, 1) != 0) _exit(3);
                const int fd = plat_open(((k == 0 ? a_ : b_) + suffix).c_str(),
                                         PLAT_WRITE_CREATE, PLAT_DENY_NONE, nullptr);
                _exit(fd >= 0 ? 0 : 1);
            }
        }
        close(go[0]);
        close(go[1]);
        for (pid_t pid : pids) {
            int status = 0;
            waitpid(pid, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed++;
        }
        std::remove((a_ + suffix).c_str());
    }
    std::printf("two mounts: %d of %d simultaneous creating opens failed\n", failed, 2 * ROUNDS);
    EXPECT_EQ(failed, 0);
}

// A node that ends without giving its lock back frees the record once it is
// gone; the other mount may learn of that a moment later.
TEST_F(TwoMounts, LockOfANodeThatEndedIsFreedSoon) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(a_, PLAT_DENY_NONE);
        _exit(fd >= 0 && plat_lock(fd, RECORD, RECORD) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const int fd = open(b_, PLAT_DENY_NONE);
    ASSERT_GE(fd, 0);
    int tries = 0;
    while (!plat_lock(fd, RECORD, RECORD) && ++tries < 2000) usleep(1000);
    EXPECT_LT(tries, 2000);
    plat_close(fd);
}

}  // namespace
