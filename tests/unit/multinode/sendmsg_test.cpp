// The send-message dialogue, typed through the fake keyboard against real
// NODE.DAB, NAME.DAT and message files.
#include <algorithm>
#include <cstring>

#include "dialogue_fixture.h"

namespace dialoguetest {
namespace {

NodeRecord on(uint16_t user, uint8_t status = NS_IN_USE, uint16_t flags = 0) {
    return {.status = status, .user_number = user, .connect_rate = 28800, .flags = flags};
}

const NodeRecord kWaiting = {.status = NS_WAITING};

// The rendered texts, as they reach an ANSI colour terminal from attribute 7
// (readchoice leaves 7 behind).
const std::string kMessagePrompt = "\x1b[33m\x1b[1mMessage: ";
const std::string kToYourself = "\r\nThere's no need to send a message to yourself.\r\n";
std::string notinuse(int n) { return "\r\n\x1b[1mNode " + std::to_string(n) + " is not in use.\r\n"; }
std::string dontbug(const std::string& name) {
    return "\r\n\x1b[31m\x1b[1m\x1b[5mDon't bug " + name + ".\x1b[0m\r\n";
}
// What readchoice leaves after a key it takes: the echo, attribute 7, CR LF.
std::string echo(const std::string& key) { return key + "\x1b[0m\r\n"; }
// The node prompt after a status line, which ends in green.
std::string nodeprompt(int def) {
    return "\r\n\x1b[0m\x1b[32mNumber of node to send message to, \x1b[0m\x1b[1mA\x1b[0m\x1b[32mll, or "
           "\x1b[0m\x1b[1mQ\x1b[0m\x1b[32muit [" +
           std::to_string(def) + "]: \x1b[0m\x1b[1m";
}

// The finished messages as they are written to the file.
std::string toone(int from, const std::string& sender, const std::string& text) {
    char b[16];
    std::snprintf(b, sizeof b, "%2d", from);
    return std::string("\a\x01_\x01w\x01hNode ") + b + ": \x01g" + sender + "\x01n\x01g sent you a message:\r\n" +
           "\x01w\x01h\x01" "4" + text + "\x01n\r\n";
}
std::string toall(int from, const std::string& sender, const std::string& text) {
    char b[16];
    std::snprintf(b, sizeof b, "%2d", from);
    return std::string("\a\x01_\x01w\x01hNode ") + b + ": \x01g" + sender +
           "\x01n\x01g sent all nodes a message:\r\n" + "\x01w\x01h\x01" "4" + text + "\x01n\r\n";
}

class SendmsgTest : public DialogueTest {
protected:
    // Node 1 is this one (ALICE); 2 BOB in use; 3 CAROL in use, refusing
    // messages; 4 in use but hidden; 5 waiting for a call.
    void standard() {
        nodes({on(1), on(2), on(3, NS_IN_USE, NF_NO_MESSAGES), on(4, NS_IN_USE_HIDDEN), kWaiting});
    }
    // Runs the dialogue on the typed keys; every key must be used up.
    std::string dialogue(const std::string& keys) {
        fake::take_output();
        fake::type(keys);
        try {
            sendnodemsg();
        } catch (const support::Runaway&) {
            ADD_FAILURE() << "the dialogue waited for more keys than " << testing::PrintToString(keys);
        }
        EXPECT_TRUE(fake::st.keys.empty()) << "keys left over";
        return fake::take_output();
    }
    bool nomessages() {
        for (int n = 1; n <= 5; n++)
            if (!nodemsgs(n).empty()) return false;
        return true;
    }
};

TEST_F(SendmsgTest, RestrictedCallerSeesOnlyTheRefusal) {
    standard();
    std::snprintf(ctx.restriction_flags, sizeof ctx.restriction_flags, "AC");
    EXPECT_EQ(dialogue(""), "You cannot send messages.\r\n");
    EXPECT_TRUE(nomessages());
}

TEST_F(SendmsgTest, NoOtherActiveNodeEndsBeforeThePrompt) {
    nodes({on(1), kWaiting, on(3, NS_IN_USE_HIDDEN)});
    EXPECT_EQ(dialogue(""), "\r\nNo other active nodes.\r\n");
}

// Each refusal, in the fixed order of the checks; the typed number becomes
// the default even when it is then refused.
TEST_F(SendmsgTest, RefusalsByCheckOrder) {
    struct Refusal {
        const char* label;
        int8_t level;
        std::vector<NodeRecord> records;
        const char* keys;
        std::string tail;
    };
    const std::vector<NodeRecord> standard_nodes = {on(1), on(2), on(3, NS_IN_USE, NF_NO_MESSAGES),
                                                    on(4, NS_IN_USE_HIDDEN), kWaiting};
    const std::vector<NodeRecord> refusing_hidden = {on(1), on(2), on(3, NS_IN_USE, NF_NO_MESSAGES | NF_NAME_HIDDEN)};
    const std::vector<NodeRecord> self_waiting = {kWaiting, on(2)};
    const std::vector<NodeRecord> refusing_coded = {on(1), on(2), on(5, NS_IN_USE, NF_NO_MESSAGES)};
    const Refusal cases[] = {
        {"waiting node, ordinary sender", 10, standard_nodes, "5", notinuse(5)},
        {"hidden node, ordinary sender", 10, standard_nodes, "4", notinuse(4)},
        {"own node, ordinary sender", 10, standard_nodes, "1", kToYourself},
        {"own node, sysop sender", 90, standard_nodes, "1", kToYourself},
        // Not in use comes first: with this node waiting, an ordinary
        // sender hears that, a sysop sender the own-node text.
        {"own waiting node, ordinary sender", 10, self_waiting, "1", notinuse(1)},
        {"own waiting node, sysop sender", 90, self_waiting, "1", kToYourself},
        {"refusing node", 10, standard_nodes, "3", dontbug("CAROL")},
        {"refusing node with hidden name", 10, refusing_hidden, "3", dontbug("UNKNOWN USER")},
        {"refusing node, codes in the name", 10, refusing_coded, "3", dontbug(kCodedNameShown)},
        {"level 200 is below the sysop's", static_cast<int8_t>(200), standard_nodes, "3", dontbug("CAROL")},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.label);
        prepare();
        nodes(c.records);
        ctx.security_level = c.level;
        const std::string out = dialogue(c.keys);
        EXPECT_TRUE(endswith(out, echo(c.keys) + c.tail)) << testing::PrintToString(out);
        EXPECT_FALSE(contains(out, "Message: "));
        EXPECT_TRUE(nomessages());
        EXPECT_EQ(ctx.default_msg_node, c.keys[0] - '0');
    }
}

TEST_F(SendmsgTest, OneNodeMessageFileAndFlag) {
    standard();
    const std::string out = dialogue("2Hello Bob, 100% %s here\r");
    EXPECT_TRUE(contains(out, nodeprompt(2) + echo("2") + kMessagePrompt));
    EXPECT_EQ(nodemsgs(2), toone(1, "ALICE", "Hello Bob, 100% %s here"));
    EXPECT_TRUE(record(2).flags & NF_NODE_MSG);
    EXPECT_EQ(nodemsgs(3), "");
    EXPECT_TRUE(ctx.wrap_carry[0] == '\0');
}

TEST_F(SendmsgTest, SenderNameFromOwnRecord) {
    struct NameCase {
        const char* label;
        const char* caller;
        uint16_t own_flags;
        const char* sender;
    };
    const NameCase cases[] = {
        {"caller's name", "ALICE", 0, "ALICE"},
        {"hidden name", "ALICE", NF_NAME_HIDDEN, "UNKNOWN USER"},
        {"percent in the caller's name", "50% %n", 0, "50% %n"},
        // A header code would run on the receiver (^AS a nested node sync).
        {"codes in the caller's name", "\x1b]52;c;SGk=\aBO\x01SB\x01L\x7f", 0, "]52;c;SGk=BOSBL"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.label);
        prepare();
        nodes({on(1, NS_IN_USE, c.own_flags), on(2)});
        std::snprintf(ctx.caller_name, sizeof ctx.caller_name, "%s", c.caller);
        dialogue("2hi\r");
        EXPECT_EQ(nodemsgs(2), toone(1, c.sender, "hi"));
    }
}

TEST_F(SendmsgTest, LongestMessageAndLongestNameFitTheFinishedMessage) {
    nodes({on(1), on(2)});
    const std::string name(25, 'N');
    const std::string text(70, 'x');
    std::snprintf(ctx.caller_name, sizeof ctx.caller_name, "%s", name.c_str());
    dialogue("2" + text + "\r");
    EXPECT_EQ(nodemsgs(2), toone(1, name, text));
}

TEST_F(SendmsgTest, FormattedMessageIsCutToItsBuffer) {
    ctx.node_number = 7;
    const std::string whole = toall(7, "BOB", "hi");
    char out[128];
    EXPECT_EQ(formatnodemsg(out, sizeof out, true, "BOB", "hi"), int(whole.size()));
    EXPECT_EQ(std::string(out), whole);

    char small[20];
    std::memset(small, '#', sizeof small);
    EXPECT_EQ(formatnodemsg(small, sizeof small, false, "BOB", "hi"), 19);
    EXPECT_EQ(std::string(small), toone(7, "BOB", "hi").substr(0, 19));
}

TEST_F(SendmsgTest, SysopSenderReachesWaitingAndRefusingNodes) {
    standard();
    ctx.security_level = 90;
    dialogue("5to five\r");
    EXPECT_EQ(nodemsgs(5), toone(1, "ALICE", "to five"));
    EXPECT_EQ(record(5).flags, 0);   // nobody there to announce it to

    dialogue("3to three\r");
    EXPECT_EQ(nodemsgs(3), toone(1, "ALICE", "to three"));
    EXPECT_EQ(record(3).flags, NF_NO_MESSAGES | NF_NODE_MSG);
}

TEST_F(SendmsgTest, EmptyMessageSendsNothing) {
    standard();
    const std::string out = dialogue("2\r");
    EXPECT_TRUE(contains(out, kMessagePrompt));
    EXPECT_TRUE(nomessages());
    EXPECT_EQ(record(2).flags, 0);
}

TEST_F(SendmsgTest, QuitSendsNothing) {
    standard();
    const std::string out = dialogue("q");
    EXPECT_TRUE(endswith(out, nodeprompt(2) + echo("Q")));
    EXPECT_TRUE(nomessages());
}

TEST_F(SendmsgTest, AllNodesByInUseAndRefusal) {
    struct AllCase {
        const char* label;
        int8_t level;
        std::vector<int> reached;
    };
    const AllCase cases[] = {
        {"ordinary sender", 10, {2}},
        {"sysop sender", 90, {2, 3, 4}},
    };
    for (const AllCase& c : cases) {
        SCOPED_TRACE(c.label);
        prepare();
        standard();
        ctx.security_level = c.level;
        ctx.default_msg_node = 2;
        dialogue("aHello all\r");
        for (int n = 1; n <= 5; n++) {
            const bool reached = std::find(c.reached.begin(), c.reached.end(), n) != c.reached.end();
            EXPECT_EQ(nodemsgs(n), reached ? toall(1, "ALICE", "Hello all") : "") << "node " << n;
        }
        EXPECT_EQ(ctx.default_msg_node, 2);
    }
}

TEST_F(SendmsgTest, EmptyMessageToAllSendsNothing) {
    standard();
    dialogue("a\r");
    EXPECT_TRUE(nomessages());
}

TEST_F(SendmsgTest, EnterTakesTheDefaultNode) {
    nodes({on(1), kWaiting, kWaiting, kWaiting, on(5), on(2)});
    const std::string out = dialogue("\rfor five\r");
    EXPECT_TRUE(contains(out, "uit [5]: "));
    EXPECT_EQ(nodemsgs(5), toone(1, "ALICE", "for five"));
}

// Ctrl-C at the node prompt is taken like Enter, and the rest of the
// dialogue is not silenced by it.
TEST_F(SendmsgTest, CtrlCAtTheNodePromptTakesTheDefault) {
    standard();
    const std::string out = dialogue("\x03" "after break\r");
    // No echo and no reset: the prompt's bright white is still on.
    EXPECT_TRUE(contains(out, "uit [2]: \x1b[0m\x1b[1m\x1b[33mMessage: "));
    EXPECT_EQ(nodemsgs(2), toone(1, "ALICE", "after break"));
}

TEST_F(SendmsgTest, DefaultNodeAcrossDialogues) {
    nodes({on(1), on(2), kWaiting, kWaiting, on(5)});
    EXPECT_TRUE(contains(dialogue("5first\r"), "uit [2]: "));
    EXPECT_EQ(ctx.default_msg_node, 5);
    EXPECT_EQ(nodemsgs(5), toone(1, "ALICE", "first"));

    EXPECT_TRUE(contains(dialogue("\rsecond\r"), "uit [5]: "));
    EXPECT_EQ(nodemsgs(5), toone(1, "ALICE", "first") + toone(1, "ALICE", "second"));

    // Node 5 leaves: the default goes back to 0 and the list offers node 2.
    setnode(5, kWaiting);
    EXPECT_TRUE(contains(dialogue("\rthird\r"), "uit [2]: "));
    EXPECT_EQ(nodemsgs(2), toone(1, "ALICE", "third"));
}

// Only a node plainly in use stays the default, also for a sysop sender.
TEST_F(SendmsgTest, HiddenDefaultIsResetForSysopToo) {
    standard();
    ctx.security_level = 90;
    ctx.default_msg_node = 4;
    EXPECT_TRUE(contains(dialogue("q"), "uit [2]: "));
}

TEST_F(SendmsgTest, WrapCarryIsEmptiedBeforeTheMessage) {
    standard();
    std::snprintf(ctx.wrap_carry, sizeof ctx.wrap_carry, "leftover ");
    dialogue("2fresh\r");
    EXPECT_EQ(nodemsgs(2), toone(1, "ALICE", "fresh"));
}

}  // namespace
}  // namespace dialoguetest
