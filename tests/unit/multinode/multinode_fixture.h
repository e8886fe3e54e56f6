// Shared pieces of the multinode tests: a node tree in a throwaway
// directory, node records written and read as bytes, counters of the calls
// that reach the file system, and another process holding a record lock.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/context/context.h"
#include "kit/multinode/multinode.h"
#include "platform/platform.h"
#include "tests/fake/fake_platform.h"
#include "tests/support/exitstatus.h"
#include "tests/support/freshcall.h"
#include "tests/support/records.h"

// Calls that went through the platform since the last reset of the counts
// (linked in with --wrap, see the build).
struct CallCounts {
    int read_at = 0;   // plat_read_at
    int locks = 0;     // plat_lock requests
    int locked = 0;    // ... of them granted
    int reads = 0;     // plat_read
    int opens = 0;     // plat_open (through fake::st.on_open)
};
extern CallCounts calls;

using support::namerecord;
using support::recordbytes;

inline NodeRecord innode(uint16_t user, uint16_t flags = 0, uint8_t activity = 1) {
    NodeRecord r{};
    r.status = NS_IN_USE;
    r.activity = activity;
    r.user_number = user;
    r.flags = flags;
    return r;
}

// Another node: a process of its own with its own open of NODE.DAB, holding
// a write lock on one range until released.
struct LockHolder {
    pid_t pid = -1;
    int go = -1;
    // False when the other process could not get the lock.
    bool hold(const std::string& path, uint32_t offset, uint32_t length) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) return false;
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(release[1]);
            int fd = ::open(path.c_str(), O_RDWR);
            struct flock fl{};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = offset;
            fl.l_len = length;
            const char ok = (fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) == 0) ? '1' : '0';
            if (write(ready[1], &ok, 1) != 1) _exit(2);
            char c;
            (void)!read(release[0], &c, 1);
            // Given back before exiting: a network file system may drop the
            // locks of a closed file a moment after the close.
            fl.l_type = F_UNLCK;
            if (fd >= 0) fcntl(fd, F_OFD_SETLK, &fl);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        go = release[1];
        char ok = '0';
        if (read(ready[0], &ok, 1) != 1) ok = '0';
        close(ready[0]);
        return ok == '1';
    }
    void release() {
        if (pid <= 0) return;
        close(go);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~LockHolder() { release(); }
};

inline bool lockablebyother(const std::string& path, uint32_t offset, uint32_t length) {
    LockHolder h;
    return h.hold(path, offset, length);
}

class MultinodeTest : public ::testing::Test {
protected:
    void SetUp() override { prepare(); }
    void TearDown() override {
        if (ctx.node_file >= 0) plat_close(ctx.node_file);
        support::freshcall();
    }
    // A fresh fake and context for node 1 of four, data and control
    // directories in the throwaway tree.
    void prepare() {
        if (ctx.node_file >= 0) plat_close(ctx.node_file);
        support::freshcall();
        calls = CallCounts{};
        fake::st.on_open = [](const char*) { calls.opens++; };
        std::snprintf(ctx.data_dir, sizeof ctx.data_dir, "%s", tmp.path.c_str());
        std::snprintf(ctx.control_dir, sizeof ctx.control_dir, "%s", tmp.path.c_str());
        ctx.node_count = 4;
        ctx.node_number = 1;
        ctx.name_record_len = 25;
        ctx.security_level = 10;
        ctx.caller_number = 7;
        ctx.node_file = -1;
    }
    // Writes NODE.DAB from records and opens it as the loader does.
    void nodes(const std::vector<NodeRecord>& records) {
        nodebytes(support::nodefile(records));
    }
    void nodebytes(const std::string& bytes) {
        tmp.write("NODE.DAB", bytes);
        if (ctx.node_file >= 0) plat_close(ctx.node_file);
        ctx.node_file = plat_open("NODE.DAB", PLAT_READWRITE, PLAT_DENY_NONE, nullptr);
        ASSERT_GE(ctx.node_file, 0);
        calls = CallCounts{};
    }
    NodeRecord filenode(uint8_t node) const {
        std::string b = tmp.read("NODE.DAB");
        NodeRecord r{};
        const size_t at = static_cast<size_t>(node - 1) * NODE_RECORD_SIZE;
        if (b.size() >= at + NODE_RECORD_SIZE) r = unpacknode(reinterpret_cast<const uint8_t*>(b.data() + at));
        return r;
    }
    std::string nodepath() const { return tmp.path + "NODE.DAB"; }
    fake::TempDir tmp;
};
