// Shared pieces of the host-context tests: a fresh fake platform in a
// throwaway directory, and another process holding a share of a file.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "kit/context/context.h"
#include "kit/host/host.h"
#include "platform/platform.h"
#include "tests/fake/fake_platform.h"
#include "tests/support/exitstatus.h"
#include "tests/support/freshcall.h"
#include "tests/support/records.h"

// The other node: its own open of the file, so its flock conflicts with ours.
struct OtherProcess {
    int fd = -1;
    // LOCK_SH is a reader's share (deny-write), LOCK_EX a writer's (deny-all).
    void hold(const std::string& path, int how) {
        fd = ::open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(::flock(fd, how | LOCK_NB), 0);
    }
    void release() {
        if (fd >= 0) ::flock(fd, LOCK_UN);
    }
    ~OtherProcess() {
        if (fd >= 0) ::close(fd);
    }
};

// Runs the loader: its exit status, or -1 when it returned.
inline int loadstatus() { return support::exitstatus(loaddropfile); }

// A fresh call in a throwaway directory; the node file closed after it.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override { support::freshcall(); }
    void TearDown() override {
        if (ctx.node_file >= 0) plat_close(ctx.node_file);
        support::freshcall();
    }
    fake::TempDir tmp;
};
