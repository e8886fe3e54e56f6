// NODE.DAB records: their byte layout, the locked and plain reads against
// another process's lock, and the flag update.
#include <sys/resource.h>

#include <csignal>
#include <cstring>

#include "multinode_fixture.h"
#include "tests/support/inchild.h"

namespace {

const char kReadFailed[] = "\aError unlocking and reading NODE.DAB\r\n";

// Every field different and every byte telling which field it came from.
NodeRecord sample(uint8_t seed) {
    NodeRecord r{};
    r.status = seed;
    r.error_count = static_cast<uint8_t>(seed + 1);
    r.activity = static_cast<uint8_t>(seed + 2);
    r.user_number = static_cast<uint16_t>(0x0403 + seed);
    r.connect_rate = 0x0605;
    r.flags = 0xF407;   // NF_ bits the door ignores included
    r.detail = 0x0A09;
    r.extra = 0x0E0D0C0Bu;
    return r;
}

void expectsame(const NodeRecord& a, const NodeRecord& b) { EXPECT_EQ(recordbytes(a), recordbytes(b)); }

using NodeRecordTest = MultinodeTest;

TEST_F(NodeRecordTest, RecordIsFifteenLittleEndianBytes) {
    const NodeRecord r = sample(0);
    EXPECT_EQ(recordbytes(r), std::string("\x00\x01\x02\x03\x04\x05\x06\x07\xF4\x09\x0A\x0B\x0C\x0D\x0E", 15));
    uint8_t b[NODE_RECORD_SIZE];
    packnode(r, b);
    expectsame(unpacknode(b), r);
}

TEST_F(NodeRecordTest, NodeNumbersCountFromOneInFifteenByteSteps) {
    nodes({sample(1), sample(2), sample(3)});
    for (uint8_t n = 1; n <= 3; n++) {
        NodeRecord r{};
        ASSERT_TRUE(readnode(n, &r, false));
        expectsame(r, sample(n));
        ASSERT_TRUE(readnode(n, &r, true));
        writenode(n, r);
    }
    EXPECT_EQ(fake::take_output(), "");
    expectsame(filenode(2), sample(2));
    EXPECT_TRUE(lockablebyother(nodepath(), 0, 45));
}

TEST_F(NodeRecordTest, RecordLockedByAnotherProcessFailsBothReadsAfterAboutTwoSeconds) {
    nodes({sample(1), sample(2), sample(3)});
    LockHolder other;
    ASSERT_TRUE(other.hold(nodepath(), 15, 15));

    for (bool lock : {false, true}) {
        SCOPED_TRACE(lock ? "locked read" : "plain read");
        calls = CallCounts{};
        fake::st.releases = 0;
        const uint64_t start = fake::st.ms;
        NodeRecord r = sample(9);
        EXPECT_FALSE(readnode(2, &r, lock));
        expectsame(r, sample(9));
        EXPECT_EQ(fake::take_output(), kReadFailed);
        // The quick attempts, then one after each idle wait of a tick.
        const uint64_t waited = fake::st.ms - start;
        EXPECT_GE(waited, 1900u);
        EXPECT_LE(waited, 2200u);
        const int attempts = NODE_READ_ATTEMPTS + fake::st.releases;
        if (lock) {
            EXPECT_EQ(calls.locks, attempts);
            EXPECT_EQ(calls.locked, 0);
        } else {
            EXPECT_EQ(calls.read_at, attempts);
        }
        // The neighbours are not touched by that lock.
        ASSERT_TRUE(readnode(1, &r, lock));
        if (lock) writenode(1, r);
        ASSERT_TRUE(readnode(3, &r, false));
        expectsame(r, sample(3));
    }

    other.release();
    NodeRecord r{};
    EXPECT_TRUE(readnode(2, &r, false));
    expectsame(r, sample(2));
    EXPECT_TRUE(readnode(2, &r, true));
    writenode(2, r);
    EXPECT_EQ(fake::take_output(), "");
}

// Another machine's node on a network volume holds a record far longer
// than the quick attempts last; the door waits for it instead of failing.
TEST_F(NodeRecordTest, RecordHeldForAMomentIsReadAfterTheWait) {
    nodes({sample(1), sample(2), sample(3)});
    for (bool lock : {false, true}) {
        SCOPED_TRACE(lock ? "locked read" : "plain read");
        LockHolder other;
        ASSERT_TRUE(other.hold(nodepath(), 15, 15));
        const uint64_t freed = fake::st.ms + 300;
        fake::st.on_idle = [&] {
            if (fake::st.ms >= freed) other.release();
        };
        NodeRecord r{};
        ASSERT_TRUE(readnode(2, &r, lock));
        fake::st.on_idle = nullptr;
        expectsame(r, sample(2));
        if (lock) writenode(2, r);
        EXPECT_EQ(fake::take_output(), "");
        EXPECT_GE(fake::st.ms, freed);
        EXPECT_LT(fake::st.ms, freed + 110);
    }
    expectsame(filenode(2), sample(2));
    EXPECT_TRUE(lockablebyother(nodepath(), 15, 15));
}

// Each attempt on a volume that has lost a server can itself take long:
// the bound is the clock's, not a number of waits.
TEST_F(NodeRecordTest, SlowAttemptsStillGiveUpAfterAboutTwoSeconds) {
    nodes({sample(1), sample(2)});
    LockHolder other;
    ASSERT_TRUE(other.hold(nodepath(), 15, 15));
    calls = CallCounts{};
    fake::st.on_idle = [] {
        fake::st.ticks += 9;   // half a second more for every attempt
        fake::st.ms += 9 * 55;
    };
    const uint64_t start = fake::st.ms;
    NodeRecord r{};
    EXPECT_FALSE(readnode(2, &r, true));
    fake::st.on_idle = nullptr;
    EXPECT_EQ(fake::take_output(), kReadFailed);
    EXPECT_GE(fake::st.ms - start, 1900u);
    EXPECT_LE(fake::st.ms - start, 2600u);
    EXPECT_LE(calls.locks, NODE_READ_ATTEMPTS + 5);
}

TEST_F(NodeRecordTest, RecordPastTheEndFailsAndHoldsNoLock) {
    // Node 2 is cut short: a host that is still growing the file.
    nodebytes(recordbytes(sample(1)) + recordbytes(sample(2)).substr(0, 7));
    for (bool lock : {false, true}) {
        SCOPED_TRACE(lock ? "locked read" : "plain read");
        calls = CallCounts{};
        NodeRecord r = sample(9);
        EXPECT_FALSE(readnode(2, &r, lock));
        expectsame(r, sample(9));
        EXPECT_EQ(fake::take_output(), kReadFailed);
        EXPECT_EQ(calls.read_at, NODE_READ_ATTEMPTS);
        // The end of the file is not waited for.
        EXPECT_EQ(fake::st.releases, 0);
        // Every locked attempt is a real one: its lock was given back.
        if (lock) {
            EXPECT_EQ(calls.locked, NODE_READ_ATTEMPTS);
        }
        EXPECT_TRUE(lockablebyother(nodepath(), 15, 15));
    }
    NodeRecord r{};
    EXPECT_FALSE(readnode(5, &r, false));
    EXPECT_EQ(fake::take_output(), kReadFailed);
}

TEST_F(NodeRecordTest, FlagUpdateChangesOneBitAndWritesTheRestBackAsRead) {
    nodes({sample(1), sample(2), sample(3)});
    struct Case {
        uint16_t bit;
        bool set;
    };
    for (Case c : {Case{NF_USER_MSG, true}, Case{NF_NODE_MSG, true}, Case{NF_USER_MSG, false},
                   Case{NF_NODE_MSG, false}, Case{NF_EXIT_REQUEST, false}}) {
        SCOPED_TRACE(testing::Message() << c.bit << (c.set ? " set" : " cleared"));
        const NodeRecord before = filenode(2);
        ASSERT_TRUE(updatenodeflag(2, c.bit, c.set));
        NodeRecord want = before;
        want.flags = c.set ? static_cast<uint16_t>(want.flags | c.bit) : static_cast<uint16_t>(want.flags & ~c.bit);
        expectsame(filenode(2), want);
        expectsame(filenode(1), sample(1));
        expectsame(filenode(3), sample(3));
        EXPECT_TRUE(lockablebyother(nodepath(), 15, 15));
    }
    EXPECT_EQ(filenode(2).flags, 0xF403);  // only the exit request bit is gone
    EXPECT_EQ(fake::take_output(), "");
}

TEST_F(NodeRecordTest, FlagUpdateWithoutARecordWritesNothingAndHoldsNoLock) {
    nodes({sample(1), sample(2)});
    const std::string before = tmp.read("NODE.DAB");
    {
        LockHolder other;
        ASSERT_TRUE(other.hold(nodepath(), 15, 15));
        EXPECT_FALSE(updatenodeflag(2, NF_NODE_MSG, true));
        EXPECT_EQ(fake::take_output(), kReadFailed);
    }
    EXPECT_EQ(tmp.read("NODE.DAB"), before);
    EXPECT_TRUE(lockablebyother(nodepath(), 15, 15));

    // A record past the end is not written into being either.
    EXPECT_FALSE(updatenodeflag(3, NF_NODE_MSG, true));
    EXPECT_EQ(tmp.read("NODE.DAB"), before);
    EXPECT_TRUE(lockablebyother(nodepath(), 0, 0));
}

TEST_F(NodeRecordTest, ShortWriteIsToldAndTheLockStillGoesBack) {
    nodes({sample(1), sample(2), sample(3)});
    // The node runs under a file-size limit that ends inside node 3's record,
    // so its write back stops short.
    const std::string report = support::inchild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim{};
        lim.rlim_cur = lim.rlim_max = 40;
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return std::string();
        NodeRecord r{};
        const bool got = readnode(3, &r, true);
        r.flags |= NF_NODE_MSG;
        writenode(3, r);
        return std::string(got ? "read|" : "noread|") + fake::st.out + "|" +
               (lockablebyother(nodepath(), 30, 15) ? "free" : "held");
    });
    EXPECT_EQ(report, "read|\aError writing NODE.DAB for node 3\r\n|free");
}

// The host setting the exit request while a door announces a message: two
// processes, each with its own open of NODE.DAB, flip different bits of one
// record thousands of times. Each checks after every update that its bit is
// as it left it; a write made from a stale read would undo the other's bit.
TEST_F(NodeRecordTest, TwoProcessesFlippingDifferentBitsBothKeepTheirs) {
    constexpr int FLIPS = 3000;
    NodeRecord start = sample(2);
    start.flags = static_cast<uint16_t>(start.flags & ~(NF_EXIT_REQUEST | NF_NODE_MSG));
    nodes({sample(1), start});
    struct Child {
        pid_t pid;
        int report;
    };
    auto flipper = [&](uint16_t bit) -> Child {
        int fds[2];
        if (pipe(fds) != 0) return {-1, -1};
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            prepare();
            ctx.node_file = plat_open("NODE.DAB", PLAT_READWRITE, PLAT_DENY_NONE, nullptr);
            int lost = 0, failed = 0;
            bool mine = false;   // the bit as this process last wrote it
            for (int i = 0; i < 2 * FLIPS + 1; i++) {
                if (!updatenodeflag(2, bit, !mine)) {
                    failed++;
                    continue;
                }
                mine = !mine;
                NodeRecord r{};
                if (readnode(2, &r, false) && ((r.flags & bit) != 0) != mine) lost++;
            }
            // Left set: the parent finds both bits at the end.
            if (!mine && !updatenodeflag(2, bit, true)) failed++;
            const int counts[2] = {lost, failed};
            (void)!write(fds[1], counts, sizeof counts);
            _exit(0);
        }
        close(fds[1]);
        return {pid, fds[0]};
    };
    const Child host = flipper(NF_EXIT_REQUEST);
    const Child door = flipper(NF_NODE_MSG);
    ASSERT_GT(host.pid, 0);
    ASSERT_GT(door.pid, 0);
    for (const Child& c : {host, door}) {
        int counts[2] = {-1, -1};
        EXPECT_EQ(read(c.report, counts, sizeof counts), static_cast<ssize_t>(sizeof counts));
        close(c.report);
        waitpid(c.pid, nullptr, 0);
        EXPECT_EQ(counts[0], 0) << "bits lost by " << (c.pid == host.pid ? "the host" : "the door");
        // A lock held by a process the scheduler put aside refuses all 100
        // quick attempts now and then (more so on a loaded machine); at
        // least half the updates must go through for the test to mean
        // anything.
        EXPECT_LT(counts[1], FLIPS);
    }
    NodeRecord want = start;
    want.flags = static_cast<uint16_t>(want.flags | NF_EXIT_REQUEST | NF_NODE_MSG);
    expectsame(filenode(2), want);
    expectsame(filenode(1), sample(1));
}

TEST_F(NodeRecordTest, InUseDependsOnTheCallersLevelAsASignedByte) {
    struct Case {
        int level;
        uint8_t status;
        bool inuse;
    };
    const Case cases[] = {
        {10, NS_IN_USE, true},         {10, NS_IN_USE_HIDDEN, false}, {10, NS_WAITING, false},
        {89, NS_IN_USE_HIDDEN, false}, {90, NS_IN_USE_HIDDEN, true},  {90, NS_LOGON, false},
        {127, NS_IN_USE_HIDDEN, true}, {200, NS_IN_USE_HIDDEN, false}, {200, NS_IN_USE, true},
    };
    for (const Case& c : cases) {
        ctx.security_level = static_cast<int8_t>(static_cast<uint8_t>(c.level));
        EXPECT_EQ(nodeinuse(c.status), c.inuse) << c.level << " " << int{c.status};
        EXPECT_EQ(sysopcaller(), c.level >= 90 && c.level < 128) << c.level;
    }
}

}  // namespace
