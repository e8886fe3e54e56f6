// The door among other nodes: who's online, messages that other nodes
// leave, the host's exit request, and two doors talking to each other.
#include <atomic>
#include <cstdio>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/nodes.h"

namespace e2e {
namespace {

constexpr uint16_t NF_MARK_L = 0x0002;
constexpr uint16_t NF_EXIT_REQUEST = 0x0004;
constexpr uint16_t NF_NODE_MSG = 0x0800;

// Six nodes in varied states; node 1 is the caller's, user 7.
DropFile six_nodes(int node = 1, uint16_t user = 7, const std::string& name = "Test Caller") {
    DropFile d;
    d.node_count = 6;
    d.node_number = node;
    d.user = user;
    d.name = name;
    return d;
}

void lay_six_nodes(const Tree& t) {
    t.write_names({"Ann Arbor", "Other Caller", "Hidden Caller", "", "", "", "Test Caller", "Third Caller"});
    write_nodes(t, {
                       {3, 0, 0, 7, 0, 0, 0, 0},               // 1: this caller, at the main menu
                       {3, 0, 1, 2, 28800, 0, 0, 0},           // 2: reading messages
                       {4, 0, 2, 3, 9600, 0, 0, 0},            // 3: hidden from ordinary callers
                       {0, 0, 0, 0, 0, 0, 0, 0},               // 4: waiting for a call
                       {3, 0, 11, 8, 14400, NF_MARK_L, 810, 0},  // 5: downloading, ETA 1:30 pm
                       {5, 0, 0, 0, 0, 0, 0, 0},               // 6: offline
                   });
}

// The menu screen asks for the node sync, as sysops are told to do.
void menu_with_sync(const Tree& t) { t.put("BULLETIN.ASC", "MENU SCREEN\r\n\x01S"); }

const std::string LINE_PREFIX = "\x1b[1m\x1b[37mNode ";

TEST(Multinode, WhoIsOnlineAtTheMenuPromptAndThePromptComesBack) {
    Tree t;
    road_tree(t, six_nodes());
    lay_six_nodes(t);
    DoorRun r = run_for(t);
    r.steps = {{QUESTION, "Y"}, {MENU, "\x15"}, {MENU, "Q"}};
    Result res = run(r);
    ASSERT_TRUE(ended_ok(res)) << describe(res);
    const std::string list =
        "\r\n\r\n" +
        LINE_PREFIX + " 1: \x1b[0m\x1b[32m\x1b[1mTest Caller\x1b[0m\x1b[32m at main menu locally\r\n" +
        LINE_PREFIX + " 2: \x1b[0m\x1b[32m\x1b[1mOther Caller\x1b[0m\x1b[32m reading messages at 28800bps\r\n" +
        LINE_PREFIX + " 5: \x1b[0m\x1b[32m\x1b[1mThird Caller\x1b[0m\x1b[32m downloading at 14400bps ETA 01:30 pm (L)\r\n" +
        "\r\n";
    const size_t at = res.err.find(list);
    ASSERT_NE(at, std::string::npos) << show(res.err);
    // The interrupted prompt stands again after the list, and takes the key.
    const std::string after = plain(res.err.substr(at + list.size()));
    EXPECT_EQ(after.rfind(MENU_PROMPT + "Q\r\n", 0), 0u) << show(after);
}

TEST(Multinode, MessageFromAnotherNodeShowsWhenTheMenuIsDrawn) {
    Tree t;
    road_tree(t, six_nodes());
    lay_six_nodes(t);
    menu_with_sync(t);
    const std::string msg =
        "\a\x01_\x01w\x01hNode  2: \x01gOther Caller\x01n\x01g sent you a message:\r\n\x01w\x01h\x01" "4Hi there\x01n\r\n";
    const std::string shown = "\a\x1b[1mNode  2: \x1b[32mOther Caller\x1b[0m\x1b[32m sent you a message:\r\n"
                              "\x1b[0m\x1b[1m\x1b[44mHi there\x1b[0m\r\n";
    DoorRun r = run_for(t);
    Step other{MENU, "L"};
    other.action = [&] { leave_node_message(t, 1, msg); };
    r.steps = {{QUESTION, "Y"}, other, {MENU, "Q"}};
    Result res = run(r);
    ASSERT_TRUE(ended_ok(res)) << describe(res);
    // Not at the first drawing (nothing waited then), at the second.
    EXPECT_EQ(count(res.err, shown), 1u) << show(res.err);
    EXPECT_TRUE(in_order(res.err, {"MENU SCREEN\r\n", MENU, "MENU SCREEN\r\n" + shown, MENU}));
    EXPECT_EQ(read_file(node_msg_path(t, 1)), "");
    EXPECT_EQ(read_node(t, 1).flags & NF_NODE_MSG, 0);
}

// Twelve messages wait for a caller whose 24-row screen already shows three
// lines: ten come, then the pause, where the caller hangs up. Messages 11
// and 12 are in the file again, announced, and the next call shows them.
TEST(Multinode, MessagesNotShownAtAHangUpWaitForTheNextCall) {
    Tree t;
    road_tree(t, six_nodes());
    lay_six_nodes(t);
    t.put("BULLETIN.ASC", "MENU SCREEN\r\nline 2\r\nline 3\r\n\x01S");
    auto message = [](int n) {
        char text[24];
        std::snprintf(text, sizeof text, "Note %02d", n);
        return std::string("\a\x01_\x01w\x01hNode  2: \x01gOther Caller\x01n\x01g sent you a message:\r\n"
                           "\x01w\x01h\x01" "4") + text + "\x01n\r\n";
    };
    for (int n = 1; n <= 12; n++) leave_node_message(t, 1, message(n));
    DoorRun first = run_for(t);
    first.steps = {{QUESTION, "Y"}, {PAUSE, ""}};   // then the input ends: the caller is gone
    Result one = run(first);
    ASSERT_TRUE(ended_ok(one)) << describe(one);
    EXPECT_TRUE(in_order(plain(one.err), {"Note 01", "Note 10", PAUSE}));
    EXPECT_EQ(plain(one.err).find("Note 11"), std::string::npos);
    EXPECT_EQ(read_file(node_msg_path(t, 1)), message(11) + message(12));
    EXPECT_TRUE(read_node(t, 1).flags & NF_NODE_MSG);

    DoorRun second = run_for(t);
    second.steps = {{QUESTION, "Y"}, {MENU, "Q"}};
    Result two = run(second);
    ASSERT_TRUE(ended_ok(two)) << describe(two);
    EXPECT_TRUE(in_order(plain(two.err), {"Note 11", "Note 12", MENU_PROMPT}));
    EXPECT_EQ(plain(two.err).find("Note 10"), std::string::npos);
    EXPECT_EQ(read_file(node_msg_path(t, 1)), "");
    EXPECT_FALSE(read_node(t, 1).flags & NF_NODE_MSG);
}

std::string note(int n) {
    char text[24];
    std::snprintf(text, sizeof text, "Note %02d", n);
    return std::string("\a\x01_\x01w\x01hNode  2: \x01gOther Caller\x01n\x01g sent you a message:\r\n"
                       "\x01w\x01h\x01" "4") + text + "\x01n\r\n";
}

std::string notes(int from, int to) {
    std::string all;
    for (int n = from; n <= to; n++) all += note(n);
    return all;
}

// A menu screen of 21 lines that runs the sync: on 24 rows the pause comes
// right after the first message.
const std::string TALL_MENU = [] {
    std::string m = "MENU SCREEN\r\n";
    for (int i = 2; i <= 21; i++) m += "line " + std::to_string(i) + "\r\n";
    return m + "\x01S";
}();

// Each note's text at its place: the notes in the order they were shown.
::testing::AssertionResult notes_in_order(const std::string& screen, int from, int to) {
    size_t at = 0;
    for (int n = from; n <= to; n++) {
        char text[16];
        std::snprintf(text, sizeof text, "Note %02d", n);
        at = screen.find(text, at);
        if (at == std::string::npos) return ::testing::AssertionFailure() << text << " missing or out of order";
    }
    return ::testing::AssertionSuccess();
}

// Notes 1-12 wait; the call ends at the pause after note 1, while node 2
// sends note 13. The next call shows 2 to 12, then 13.
TEST(Multinode, AMessageSentDuringThePauseComesAfterTheRestNextCall) {
    Tree t;
    road_tree(t, six_nodes());
    lay_six_nodes(t);
    t.put("BULLETIN.ASC", TALL_MENU);
    for (int n = 1; n <= 12; n++) leave_node_message(t, 1, note(n));
    DoorRun first = run_for(t);
    Step late{PAUSE, ""};
    late.action = [&] { leave_node_message(t, 1, note(13)); };
    first.steps = {{QUESTION, "Y"}, late};   // then the input ends: the caller is gone
    Result one = run(first);
    ASSERT_TRUE(ended_ok(one)) << describe(one);
    EXPECT_TRUE(in_order(plain(one.err), {"Note 01", PAUSE}));
    EXPECT_EQ(plain(one.err).find("Note 02"), std::string::npos);
    EXPECT_TRUE(read_file(node_msg_path(t, 1)) == notes(2, 13)) << show(read_file(node_msg_path(t, 1)));
    EXPECT_TRUE(read_node(t, 1).flags & NF_NODE_MSG);

    menu_with_sync(t);
    DoorRun second = run_for(t);
    second.steps = {{QUESTION, "Y"}, {PAUSE, " "}, {MENU, "Q"}};
    Result two = run(second);
    ASSERT_TRUE(ended_ok(two)) << describe(two);
    const std::string screen = plain(two.err);
    EXPECT_TRUE(notes_in_order(screen, 2, 13)) << show(screen);
    EXPECT_EQ(screen.find("Note 01"), std::string::npos);
    EXPECT_EQ(read_file(node_msg_path(t, 1)), "");
    EXPECT_FALSE(read_node(t, 1).flags & NF_NODE_MSG);
}

// Ctrl-C at the pause inside waiting messages stops them, and so does
// Ctrl-K; the rest waits, announced, and comes when the menu is drawn
// again.
TEST(Multinode, AStopKeyInsideMessagesLeavesTheRestForTheNextMenu) {
    for (const char* key : {"\x03", "\x0b"}) {
        SCOPED_TRACE(show(key));
        Tree t;
        road_tree(t, six_nodes());
        lay_six_nodes(t);
        t.put("BULLETIN.ASC", TALL_MENU);
        for (int n = 1; n <= 12; n++) leave_node_message(t, 1, note(n));
        DoorRun r = run_for(t);
        Step look{MENU, "L"};
        std::string between;
        uint16_t flags = 0;
        look.action = [&] {
            between = read_file(node_msg_path(t, 1));
            flags = read_node(t, 1).flags;
        };
        // Spaces for the pauses of the redrawn menu; the menu ignores the rest.
        r.steps = {{QUESTION, "Y"}, {PAUSE, key}, look, {PAUSE, "      Q"}};
        Result res = run(r);
        ASSERT_TRUE(ended_ok(res)) << describe(res);
        EXPECT_TRUE(between == notes(2, 12)) << show(between);
        EXPECT_TRUE(flags & NF_NODE_MSG);
        const std::string screen = plain(res.err);
        const size_t menu = screen.find(MENU_PROMPT);
        ASSERT_NE(menu, std::string::npos);
        EXPECT_EQ(screen.substr(0, menu).find("Note 02"), std::string::npos) << "the run went on";
        EXPECT_TRUE(notes_in_order(screen.substr(menu), 2, 12)) << show(screen.substr(menu));
        EXPECT_EQ(read_file(node_msg_path(t, 1)), "");
        EXPECT_FALSE(read_node(t, 1).flags & NF_NODE_MSG);
    }
}

TEST(Multinode, ExitRequestEndsTheDoorAtOnceWithoutAMark) {
    Tree t;
    road_tree(t, six_nodes());
    lay_six_nodes(t);
    menu_with_sync(t);
    const std::string marks = t.get("KVNOTES.USR");
    DoorRun r = run_for(t);
    Step host{MENU, "L"};
    host.action = [&] { change_node_flags(t, 1, NF_EXIT_REQUEST, 0); };
    r.steps = {{QUESTION, "Y"}, host};
    r.hold_ms = -1;
    Result res = run(r);
    EXPECT_FALSE(res.timed_out) << describe(res);
    EXPECT_EQ(res.status, 0);
    EXPECT_TRUE(res.err.ends_with("L\x1b[0m\r\n\x1b[2J\x1b[HMENU SCREEN\r\n") ||
                res.err.ends_with("MENU SCREEN\r\n"))
        << show(res.err);
    EXPECT_EQ(t.get("KVNOTES.USR"), marks);
}

// Waits (bounded) until another door has left something in a node's file.
void wait_for_message(const Tree& t, int node) {
    for (int i = 0; i < 1500; ++i) {
        if (file_exists(node_msg_path(t, node)) && !read_file(node_msg_path(t, node)).empty()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

const std::string NODE_PROMPT_END = "uit [2]: ";

// Receivers that have drawn their first menu. A sender starts its message
// only once all have, so no message can be shown at a first drawing.
struct Gate {
    std::atomic<int> ready{0};
    void wait_for(int n) const {
        for (int i = 0; i < 1500 && ready.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
};

// A door on node n that draws its menu again once a message waits for it.
DoorRun receiver_on(const Tree& t, int n, Gate& gate) {
    DoorRun r = run_for(t, n);
    Step look{MENU, "L"};
    look.action = [&t, n, &gate] {
        gate.ready++;
        wait_for_message(t, n);
    };
    r.steps = {{QUESTION, "Y"}, look, {MENU, "Q"}};
    r.timeout_ms = 20000;
    return r;
}

// The sender's Ctrl-P at the menu, once every receiver is at its menu.
Step open_dialogue(const Gate& gate, int receivers) {
    Step s{MENU, "\x10"};
    s.action = [&gate, receivers] { gate.wait_for(receivers); };
    return s;
}

TEST(Multinode, TwoDoorsTalk) {
    Tree t({.nodes = 3});
    road_tree(t, six_nodes(1, 7, "Test Caller"));
    t.write_xtrn(six_nodes(2, 2, "Other Caller"), 2);
    lay_six_nodes(t);
    menu_with_sync(t);

    DoorRun sender = run_for(t, 1);
    sender.timeout_ms = 20000;
    Gate gate;
    sender.steps = {{QUESTION, "Y"}, open_dialogue(gate, 1), {NODE_PROMPT_END, "2"},
                    {"Message: ", "Hello node two\r"}, {MENU, "Q"}};
    std::vector<Result> res = run_all({sender, receiver_on(t, 2, gate)});
    ASSERT_TRUE(ended_ok(res[0])) << describe(res[0]);
    ASSERT_TRUE(ended_ok(res[1])) << describe(res[1]);

    const std::string shown = "\a\x1b[1mNode  1: \x1b[32mTest Caller\x1b[0m\x1b[32m sent you a message:\r\n"
                              "\x1b[0m\x1b[1m\x1b[44mHello node two\x1b[0m\r\n";
    EXPECT_TRUE(in_order(res[1].err, {MENU, "MENU SCREEN\r\n" + shown, MENU})) << show(res[1].err);
    EXPECT_EQ(read_file(node_msg_path(t, 2)), "");
    EXPECT_EQ(read_node(t, 2).flags & NF_NODE_MSG, 0);
    // Node 1's menu line stands again after the pop-up and takes the Q.
    const std::string p = plain(res[0].err);
    const size_t msg_at = p.find("Message: ");
    ASSERT_NE(msg_at, std::string::npos);
    EXPECT_NE(p.find(MENU_PROMPT + "Q\r\n", msg_at), std::string::npos) << show(p.substr(msg_at));
}

TEST(Multinode, MessageToAllNodesReachesTheDoorsOnThreeNodes) {
    Tree t({.nodes = 5});
    road_tree(t, six_nodes(1, 7, "Test Caller"));
    lay_six_nodes(t);
    // Node 4 has a caller too this time.
    std::string img = read_file(t.ctrl() + "NODE.DAB");
    img.replace(3 * 15, 15, node_bytes({3, 0, 0, 1, 2400, 0, 0, 0}));
    write_file(t.ctrl() + "NODE.DAB", img);
    t.write_xtrn(six_nodes(2, 2, "Other Caller"), 2);
    t.write_xtrn(six_nodes(4, 1, "Ann Arbor"), 4);
    t.write_xtrn(six_nodes(5, 8, "Third Caller"), 5);
    menu_with_sync(t);

    DoorRun sender = run_for(t, 1);
    sender.timeout_ms = 20000;
    Gate gate;
    sender.steps = {{QUESTION, "Y"}, open_dialogue(gate, 3), {NODE_PROMPT_END, "A"}, {"Message: ", "Hello all\r"},
                    {MENU, "Q"}};
    std::vector<Result> res =
        run_all({sender, receiver_on(t, 2, gate), receiver_on(t, 4, gate), receiver_on(t, 5, gate)});
    for (const Result& r : res) ASSERT_TRUE(ended_ok(r)) << describe(r);

    const std::string shown = "\a\x1b[1mNode  1: \x1b[32mTest Caller\x1b[0m\x1b[32m sent all nodes a message:\r\n"
                              "\x1b[0m\x1b[1m\x1b[44mHello all\x1b[0m\r\n";
    for (size_t i = 1; i < res.size(); ++i) {
        EXPECT_TRUE(in_order(res[i].err, {MENU, "MENU SCREEN\r\n" + shown, MENU})) << i << show(res[i].err);
        EXPECT_EQ(count(res[i].err, shown), 1u) << i;
    }
    for (int n : {2, 4, 5}) {
        EXPECT_EQ(read_file(node_msg_path(t, n)), "") << n;
        EXPECT_EQ(read_node(t, n).flags & NF_NODE_MSG, 0) << n;
    }
    // Node 3 is hidden from an ordinary sender, 6 is offline, and the
    // sender's own node gets nothing.
    for (int n : {1, 3, 6}) EXPECT_FALSE(file_exists(node_msg_path(t, n))) << n;
}

}  // namespace
}  // namespace e2e
