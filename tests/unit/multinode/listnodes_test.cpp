// The who's-online list: which nodes it shows and counts, and the default
// message node it leaves behind.
#include "dialogue_fixture.h"

namespace dialoguetest {
namespace {

const NodeRecord kWaiting = {.status = NS_WAITING};

NodeRecord on(uint16_t user, uint8_t status = NS_IN_USE) {
    return {.status = status, .user_number = user, .connect_rate = 28800};
}

using ListnodesTest = DialogueTest;

TEST_F(ListnodesTest, IncludesThisNodeOnlyWhenAskedAndNeverCountsIt) {
    nodes({on(1), kWaiting, on(3), {.status = NS_OFFLINE}, {.status = NS_LOGON}});
    EXPECT_EQ(listnodes(true), 1);
    const std::string with_self = fake::take_output();
    EXPECT_EQ(listed(with_self), (std::vector<int>{1, 3}));
    EXPECT_TRUE(with_self.starts_with("\r\n" + prefix(1) + user("ALICE")));

    EXPECT_EQ(listnodes(false), 1);
    EXPECT_EQ(listed(fake::take_output()), (std::vector<int>{3}));
    EXPECT_EQ(ctx.default_msg_node, 3);
}

TEST_F(ListnodesTest, NoOtherActiveNode) {
    nodes({on(1), kWaiting, on(3, NS_IN_USE_HIDDEN)});
    EXPECT_EQ(listnodes(false), 0);
    EXPECT_EQ(fake::take_output(), "\r\nNo other active nodes.\r\n");
    EXPECT_EQ(ctx.default_msg_node, 0);

    // This node's own line ends in green; ^An brings back the normal colour.
    EXPECT_EQ(listnodes(true), 0);
    EXPECT_EQ(fake::take_output(), "\r\n" + prefix(1) + user("ALICE") + "at main menu at 28800bps\r\n" +
                                       "\x1b[0mNo other active nodes.\r\n");
    EXPECT_EQ(ctx.default_msg_node, 0);
}

TEST_F(ListnodesTest, FirstListedNodeBecomesTheDefaultOnce) {
    nodes({on(1), on(2), kWaiting, kWaiting, on(5)});
    EXPECT_EQ(listnodes(false), 2);
    EXPECT_EQ(listed(fake::take_output()), (std::vector<int>{2, 5}));
    EXPECT_EQ(ctx.default_msg_node, 2);

    // Node 2 leaves; the list does not move the default on.
    setnode(2, kWaiting);
    EXPECT_EQ(listnodes(false), 1);
    EXPECT_EQ(ctx.default_msg_node, 2);
}

TEST_F(ListnodesTest, HiddenNodeByViewer) {
    nodes({on(1), on(2, NS_IN_USE_HIDDEN)});
    EXPECT_EQ(listnodes(false), 0);
    EXPECT_EQ(listed(fake::take_output()), (std::vector<int>{}));
    EXPECT_EQ(ctx.default_msg_node, 0);

    ctx.security_level = 90;
    EXPECT_EQ(listnodes(false), 1);
    const std::string out = fake::take_output();
    EXPECT_EQ(listed(out), (std::vector<int>{2}));
    EXPECT_TRUE(contains(out, "[Q]"));
    EXPECT_EQ(ctx.default_msg_node, 2);
}

// Records past the end of a short NODE.DAB cannot be read: each gives the
// read message once and is not shown as another node's record.
TEST_F(ListnodesTest, ShortNodeFileReportsMissingRecordsAndListsTheRest) {
    nodes({on(1), on(2), on(3)}, 5);
    EXPECT_EQ(listnodes(false), 2);
    const std::string out = fake::take_output();
    EXPECT_EQ(listed(out), (std::vector<int>{2, 3}));
    EXPECT_EQ(count(out, "\aError unlocking and reading NODE.DAB\r\n"), 2u);
    EXPECT_TRUE(endswith(out, "\aError unlocking and reading NODE.DAB\r\n"));
}

}  // namespace
}  // namespace dialoguetest
