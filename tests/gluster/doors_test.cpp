// Real doors on two machines that share one BBS tree: node 1's door runs
// through mount A of the volume, node 2's through mount B, so every promise
// between the two nodes goes through the network file system's locks and
// writes, as between two BBS machines.
//
// KV_GLUSTER_A and KV_GLUSTER_B name one directory of the volume as reached
// through each mount (tests/gluster/run.sh sets them). The trees are made
// through A; a door on B is given the same tree's paths under B.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/e2e/fixtures.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/nodes.h"

namespace e2e {
namespace {

constexpr uint16_t NF_NODE_MSG = 0x0800;

std::string mount_a, mount_b;

// The same place reached through mount B.
std::string on_b(const std::string& path) {
    if (path.compare(0, mount_a.size(), mount_a) != 0) throw std::runtime_error("not under mount A: " + path);
    return mount_b + path.substr(mount_a.size());
}

class CrossMachine : public ::testing::Test {
protected:
    void SetUp() override {
        const char* a = std::getenv("KV_GLUSTER_A");
        const char* b = std::getenv("KV_GLUSTER_B");
        if (!a || !*a || !b || !*b) GTEST_SKIP() << "KV_GLUSTER_A and KV_GLUSTER_B are not set";
        mount_a = a;
        mount_b = b;
        // Trees go on the volume, made through mount A.
        setenv("KV_TEST_TMPDIR", a, 1);
    }
};

DropFile caller(int node, uint16_t user, const std::string& name) {
    DropFile d;
    d.node_count = 4;
    d.node_number = node;
    d.user = user;
    d.name = name;
    return d;
}

// Node n's drop file and run with every directory reached through mount B.
DoorRun run_on_b(const Tree& t, DropFile d, int n) {
    d.control_dir = on_b(t.ctrl());
    d.data_dir = on_b(t.data());
    t.write_xtrn(d, n);
    DoorRun r;
    r.sbbsnode = on_b(t.node(n));
    r.cwd = on_b(t.bbs());
    return r;
}

// Holds each door at its menu until every door of the round is there, so
// that they quit together. Bounded: a door that never comes lets the others
// go on, and its own run fails.
class Meeting {
public:
    explicit Meeting(int doors) : doors_(doors) {}
    void arrive() {
        std::unique_lock<std::mutex> lock(m_);
        if (++arrived_ == doors_) {
            cv_.notify_all();
            return;
        }
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_ >= doors_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int doors_;
    int arrived_ = 0;
};

// Two callers leave the menu at the same moment on two machines, with the
// read-mark file there or not yet made: both marks must be written every
// time. With the file absent both doors create it at once, which on this
// file system may fail one creating open with EEXIST. Each door spends half
// a second on its terminal probe, so rounds run side by side, each pair of
// doors in a tree of its own.
TEST_F(CrossMachine, TwoDoorsQuittingAtOnceKeepBothMarks) {
    constexpr int ROUNDS = 200;
    constexpr int SIDE_BY_SIDE = 10;
    std::vector<std::unique_ptr<Tree>> trees;
    for (int k = 0; k < SIDE_BY_SIDE; ++k) {
        trees.push_back(std::make_unique<Tree>(TreeOptions{.nodes = 2}));
        road_tree(*trees.back(), caller(1, 7, "Test Caller"));
    }
    const DropFile b_caller = caller(2, 2, "Other Caller");
    const std::string marks = trees[0]->get("KVNOTES.USR");

    int lost[2] = {0, 0};   // [absent, present]
    int failed_runs = 0;
    int rounds = 0;
    for (int first = 0; first < ROUNDS && failed_runs + lost[0] + lost[1] <= 4; first += SIDE_BY_SIDE) {
        std::vector<std::unique_ptr<Meeting>> meetings;
        std::vector<DoorRun> runs;
        for (int k = 0; k < SIDE_BY_SIDE; ++k) {
            const Tree& t = *trees[k];
            if ((first + k) % 2 == 0)
                t.remove("KVNOTES.USR");
            else
                t.put("KVNOTES.USR", marks);
            meetings.push_back(std::make_unique<Meeting>(2));
            Meeting* meeting = meetings.back().get();
            for (DoorRun r : {run_for(t, 1), run_on_b(t, b_caller, 2)}) {
                r.args = {"/NOASK"};
                Step quit{MENU, "Q"};
                quit.action = [meeting] { meeting->arrive(); };
                r.steps = {quit};
                r.timeout_ms = 15000;
                runs.push_back(r);
            }
        }
        const auto before = static_cast<int32_t>(std::time(nullptr));
        const std::vector<Result> res = run_all(runs);
        for (int k = 0; k < SIDE_BY_SIDE; ++k) {
            const int round = first + k;
            rounds++;
            const bool absent = round % 2 == 0;
            for (int d = 0; d < 2; ++d) {
                const Result& r = res[2 * k + d];
                EXPECT_TRUE(ended_ok(r)) << "round " << round << ": " << describe(r);
                if (!ended_ok(r)) failed_runs++;
            }
            const std::string file = trees[k]->get("KVNOTES.USR");
            const std::optional<Mark> seven = mark_at(file, 7);
            const std::optional<Mark> two = mark_at(file, 2);
            const bool kept = seven && seven->name == "Test Caller" && seven->time >= before && two &&
                              two->name == "Other Caller" && two->time >= before;
            EXPECT_TRUE(kept) << "round " << round << (absent ? " (file absent)" : " (file present)") << ": "
                              << show(file);
            if (!kept) lost[absent ? 0 : 1]++;
        }
    }
    std::printf("cross-machine: %d rounds of two doors quitting at once; rounds with a mark lost: "
                "%d with the file absent, %d with it present\n",
                rounds, lost[0], lost[1]);
}

// A node record locked through mount A keeps a door on B out: its who's
// online list gives the read message once its attempts are spent, and the
// record reads again as soon as A lets it go.
TEST_F(CrossMachine, RecordLockedOnOneMachineKeepsTheOtherOutUntilFreed) {
    Tree t({.nodes = 2});
    road_tree(t);
    t.write_names({"Test Caller", "Other Caller"});
    write_nodes(t, {
                       {3, 0, 0, 2, 0, 0, 0, 0},       // 1: the caller on B, at the main menu
                       {3, 0, 1, 1, 28800, 0, 0, 0},   // 2: reading messages, locked from A
                       {0, 0, 0, 0, 0, 0, 0, 0},
                       {0, 0, 0, 0, 0, 0, 0, 0},
                   });

    // The lock as a door on A takes it for an update of node 2's record.
    const int holder = plat_open((t.ctrl() + "NODE.DAB").c_str(), PLAT_READWRITE, PLAT_DENY_NONE, nullptr);
    ASSERT_GE(holder, 0);
    ASSERT_TRUE(plat_lock(holder, 15, 15));

    DoorRun b = run_on_b(t, caller(1, 2, "Other Caller"), 1);
    b.args = {"/NOASK"};
    Step second{MENU, "\x15"};
    second.action = [holder] { plat_unlock(holder, 15, 15); };
    b.steps = {{MENU, "\x15"}, second, {MENU, "Q"}};
    b.timeout_ms = 20000;
    const Result res = run(b);
    plat_close(holder);
    ASSERT_TRUE(ended_ok(res)) << describe(res);

    const std::string failed = "\aError unlocking and reading NODE.DAB\r\n";
    const std::string listed = "Node  2: \x1b[0m\x1b[32m\x1b[1mTest Caller\x1b[0m\x1b[32m reading messages at 28800bps\r\n";
    const size_t second_list = res.err.find(MENU, res.err.find(MENU) + MENU.size());
    ASSERT_NE(second_list, std::string::npos) << show(res.err);
    const std::string first = res.err.substr(0, second_list), rest = res.err.substr(second_list);
    EXPECT_EQ(count(first, failed), 1u) << show(first);
    EXPECT_EQ(count(first, listed), 0u) << show(first);
    EXPECT_EQ(count(rest, failed), 0u) << show(rest);
    EXPECT_EQ(count(rest, listed), 1u) << show(rest);
    std::printf("cross-machine: record 2 locked on A: door on B gave the read message %zu time(s) while "
                "locked, listed node 2 %zu time(s) once freed\n",
                count(first, failed), count(rest, listed));
}

// Waits (bounded) until node n's record announces a message: the sender
// sets the bit after the text is in the file.
void wait_for_message(const Tree& t, int node) {
    for (int i = 0; i < 1500; ++i) {
        if (read_node(t, node).flags & NF_NODE_MSG) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A message sent with the dialogue by the door on A reaches the door on B
// at its next node sync, once.
TEST_F(CrossMachine, MessageFromADoorOnOneMachineReachesTheOtherOnce) {
    Tree t({.nodes = 2});
    road_tree(t, caller(1, 7, "Test Caller"));
    t.write_names({"Ann Arbor", "Other Caller", "", "", "", "", "Test Caller"});
    write_nodes(t, {
                       {3, 0, 0, 7, 0, 0, 0, 0},
                       {3, 0, 1, 2, 28800, 0, 0, 0},
                       {0, 0, 0, 0, 0, 0, 0, 0},
                       {0, 0, 0, 0, 0, 0, 0, 0},
                   });
    // The menu screen asks for the node sync.
    t.put("BULLETIN.ASC", "MENU SCREEN\r\n\x01S");

    DoorRun sender = run_for(t, 1);
    sender.args = {"/NOASK"};
    sender.timeout_ms = 20000;
    // The message goes only once B has drawn its first menu, so it is shown
    // at a later drawing, never at the first.
    std::atomic<bool> b_ready{false};
    Step open{MENU, "\x10"};
    open.action = [&b_ready] {
        for (int i = 0; i < 1500 && !b_ready.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    sender.steps = {open, {"uit [", "2"}, {"Message: ", "Hello node two\r"}, {MENU, "Q"}};

    DoorRun receiver = run_on_b(t, caller(2, 2, "Other Caller"), 2);
    receiver.args = {"/NOASK"};
    receiver.timeout_ms = 20000;
    Step look{MENU, "L"};
    look.action = [&t, &b_ready] {
        b_ready = true;
        wait_for_message(t, 2);
    };
    // Two more drawings of the menu after the one that shows it.
    receiver.steps = {look, {MENU, "L"}, {MENU, "L"}, {MENU, "Q"}};

    const std::vector<Result> res = run_all({sender, receiver});
    ASSERT_TRUE(ended_ok(res[0])) << describe(res[0]);
    ASSERT_TRUE(ended_ok(res[1])) << describe(res[1]);

    const std::string shown = "\a\x1b[1mNode  1: \x1b[32mTest Caller\x1b[0m\x1b[32m sent you a message:\r\n"
                              "\x1b[0m\x1b[1m\x1b[44mHello node two\x1b[0m\r\n";
    EXPECT_EQ(count(res[1].err, shown), 1u) << show(res[1].err);
    EXPECT_TRUE(in_order(res[1].err, {MENU, "MENU SCREEN\r\n" + shown, MENU}));
    EXPECT_EQ(read_file(on_b(node_msg_path(t, 2))), "");
    EXPECT_EQ(read_node(t, 2).flags & NF_NODE_MSG, 0);
    std::printf("cross-machine: message from the door on A shown by the door on B %zu time(s)\n",
                count(res[1].err, shown));
}

}  // namespace
}  // namespace e2e
