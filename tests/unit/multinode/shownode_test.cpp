// The node status line: records in, exact bytes out.
#include <cstring>

#include "dialogue_fixture.h"

namespace dialoguetest {
namespace {

constexpr int8_t ORDINARY = 10;
// The lowest level that gets the sysop's view: SysopLevelIsSignedByte expects 89 to be treated
// like ORDINARY.
constexpr int8_t SYSOP = 90;

// One call of shownode for node 3 and its complete output. The bytes include colour changes and
// the closing CR LF, so a stray or missing attribute fails a case just as wrong text does.
struct StatusCase {
    const char* label;
    int8_t level;
    NodeRecord record;
    std::string bytes;
};

// User 3 is CAROL, which is why most expectations start with kCarol. A rate of 0 stands for a
// local caller and gives "locally" instead of a speed. Flags and error count stay zero; tests that
// need them set them on the returned record.
NodeRecord inuse(uint8_t activity, uint16_t detail = 0, uint16_t rate = 28800) {
    return {.status = NS_IN_USE, .activity = activity, .user_number = 3, .connect_rate = rate, .detail = detail};
}

// Node 3 in use by CAROL at 28800 bps: the line up to the activity text.
const std::string kCarol = prefix(3) + user("CAROL");

// Drop-file names carry codes too; they are shown without them.
char kProgram1[] = "TRADE %s%d\x01L WARS\x1b[2J";
char kProgram2[] = "";
// Activity 8 picks from this table with a detail that counts from one: detail 1 shows
// kPrograms[0], while detail 0 means the program menu. The order here must therefore match the
// cases in EveryActivityWithItsDetail.
char* kPrograms[] = {kProgram1, kProgram2};

class ShownodeTest : public DialogueTest {
protected:
    // The base setup comes first so that the names below are laid over it and not the other way
    // round.
    void prepare() {
        DialogueTest::prepare();
        ctx.program_names = kPrograms;
        ctx.program_count = 2;
        // Copied through "%s" because the names hold percent signs of their own, which must reach
        // shownode as plain text and not be taken as a format here.
        std::snprintf(ctx.sysop_name, sizeof ctx.sysop_name, "%s", "THE %s\x01S SYSOP\x0c");
        // Dropping the control bytes leaves the printable rest of the sequence, so this name is
        // expected as "PAL %n]52;c;SGk=".
        std::snprintf(ctx.chat_partner_name, sizeof ctx.chat_partner_name, "%s", "PAL %n\a\x1b]52;c;SGk=\a");
    }
    // Each case starts from a new setup, so nothing carries over from the one before. The level is
    // set after prepare() so that the setup cannot overwrite it. The record is handed straight to
    // shownode, without a trip through NODE.DAB.
    void check(const StatusCase& c) {
        prepare();
        ctx.security_level = c.level;
        SCOPED_TRACE(c.label);
        shownode(3, c.record);
        EXPECT_EQ(fake::take_output(), c.bytes);
    }
};

TEST_F(ShownodeTest, EveryStatus) {
    // A hidden node must look exactly like a waiting one to an ordinary viewer, while a sysop sees
    // the caller and a Q. The unknown status carries an activity and a user on purpose: neither
    // may show, and the mark group brings its own leading blank after the prefix.
    const StatusCase cases[] = {
        {"waiting", ORDINARY, {.status = NS_WAITING}, prefix(3) + "Waiting for call\r\n"},
        {"logon", ORDINARY, {.status = NS_LOGON}, prefix(3) + "At logon prompt\r\n"},
        {"new user local", ORDINARY, {.status = NS_NEW_USER},
         prefix(3) + kToBrightGreen + "New user" + kToGreen + " applying for access Locally\r\n"},
        {"new user remote", ORDINARY, {.status = NS_NEW_USER, .connect_rate = 2400},
         prefix(3) + kToBrightGreen + "New user" + kToGreen + " applying for access at 2400bps\r\n"},
        {"in use", ORDINARY, inuse(0), kCarol + "at main menu at 28800bps\r\n"},
        {"in use locally", ORDINARY, inuse(0, 0, 0), kCarol + "at main menu locally\r\n"},
        {"hidden, ordinary viewer", ORDINARY, {.status = NS_IN_USE_HIDDEN, .user_number = 3},
         prefix(3) + "Waiting for call\r\n"},
        {"hidden, sysop viewer", SYSOP, {.status = NS_IN_USE_HIDDEN, .user_number = 3, .connect_rate = 9600},
         kCarol + "at main menu at 9600bps [Q]\r\n"},
        {"offline", ORDINARY, {.status = NS_OFFLINE}, prefix(3) + "Offline\r\n"},
        {"networking", ORDINARY, {.status = NS_NETWORKING}, prefix(3) + "Networking\r\n"},
        {"event wait all", ORDINARY, {.status = NS_EVENT_WAIT_ALL},
         prefix(3) + "Waiting for all nodes to become inactive\r\n"},
        {"event running", ORDINARY, {.status = NS_EVENT_RUNNING}, prefix(3) + "Running external event\r\n"},
        {"event wait node", ORDINARY, {.status = NS_EVENT_WAIT_NODE, .detail = 7},
         prefix(3) + "Waiting for node 7 to finish external event\r\n"},
        {"unknown status: prefix and marks only", ORDINARY,
         {.status = 12, .activity = 3, .user_number = 3, .flags = NF_MARK_L}, prefix(3) + " (L)\r\n"},
    };
    for (const StatusCase& c : cases) check(c);
}

TEST_F(ShownodeTest, EveryActivityWithItsDetail) {
    struct ActivityCase {
        uint8_t activity;
        uint16_t detail;
        const char* text;
    };
    // For activity 17 the low byte is the channel and certain higher bits add the star: 261 is
    // 0x105, so bit 8 is set and the channel is 5; 0x1003 has bit 12 and channel 3. Program detail
    // 3 exceeds program_count and falls back to the general text. Codes without a text print their
    // own number and ignore the detail. Activity 11 is tested separately because its ETA follows
    // the speed.
    const ActivityCase cases[] = {
        {0, 0, "at main menu"},
        {1, 0, "reading messages"},
        {2, 0, "reading mail"},
        {3, 0, "sending mail"},
        {4, 0, "reading text files"},
        {5, 0, "reading sent mail"},
        {6, 0, "posting message"},
        {7, 0, "posting auto-message"},
        {8, 0, "at external program menu"},
        {8, 1, "running TRADE %s%dL WARS[2J"},
        {8, 2, "running external program"},   // empty entry
        {8, 3, "running external program"},   // past the two names
        {9, 0, "changing defaults"},
        {10, 0, "at transfer menu"},
        {12, 0, "uploading"},
        {13, 0, "transferring bidirectional"},
        {14, 0, "listing files"},
        {15, 0, "logging on"},
        {16, 0, "in local chat with THE %sS SYSOP"},
        {17, 0, "in multinode global chat channel"},
        {17, 5, "in multinode chat channel 5"},
        {17, 261, "in multinode chat channel 5*"},
        {17, 0x2005, "in multinode chat channel 5"},   // bit 13 is no star bit
        {17, 0x1003, "in multinode chat channel 3*"},
        {18, 0, "chatting with PAL %n]52;c;SGk="},
        {19, 0, "in chat section"},
        {20, 0, "performing sysop activities"},
        {21, 0, "transferring QWK packet"},
        {22, 4, "in private chat with node 4"},
        {23, 6, "paging node 6 for private chat"},
        {24, 2, "retrieving from device #2"},
        {25, 0, "25"},
        {30, 0, "30"},
        {255, 9, "255"},
    };
    for (const ActivityCase& c : cases) {
        check({c.text, ORDINARY, inuse(c.activity, c.detail), kCarol + c.text + " at 28800bps\r\n"});
    }
}

TEST_F(ShownodeTest, DownloadEtaOnTwelveHourClock) {
    struct EtaCase {
        uint16_t minutes;
        const char* eta;
    };
    // The detail counts minutes from midnight. 810 is 13 hours and 30 minutes, shown as 01:30 pm;
    // hours 0 and 12 both show as 12, so 0 and 720 differ only in am and pm. 1439 is the last
    // minute of a day.
    const EtaCase cases[] = {
        {0, "12:00 am"}, {5, "12:05 am"},  {600, "10:00 am"}, {719, "11:59 am"},
        {720, "12:00 pm"}, {750, "12:30 pm"}, {810, "01:30 pm"}, {1439, "11:59 pm"},
    };
    for (const EtaCase& c : cases) {
        check({c.eta, ORDINARY, inuse(11, c.minutes), kCarol + "downloading at 28800bps ETA " + c.eta + "\r\n"});
    }
    // With rate 0 the speed gives way to "locally", but the ETA still follows it.
    check({"local download", ORDINARY, inuse(11, 810, 0), kCarol + "downloading locally ETA 01:30 pm\r\n"});
}

TEST_F(ShownodeTest, NamesByViewerAndAsText) {
    NodeRecord hidden = inuse(0);
    hidden.flags = NF_NAME_HIDDEN;
    NodeRecord percent = inuse(0);
    percent.user_number = 4;
    NodeRecord coded = inuse(0);
    coded.user_number = 5;
    NodeRecord longest = inuse(0);
    longest.user_number = 6;
    // No name is found for this user number, and the line must then read the same as for a hidden
    // name.
    NodeRecord missing = inuse(0);
    missing.user_number = 40;
    const StatusCase cases[] = {
        {"hidden name, ordinary viewer", ORDINARY, hidden, prefix(3) + user("UNKNOWN USER") + "at main menu at 28800bps\r\n"},
        {"hidden name, sysop viewer", SYSOP, hidden, kCarol + "at main menu at 28800bps [A]\r\n"},
        {"percent in a name", ORDINARY, percent, prefix(3) + user("100% %s DAVE") + "at main menu at 28800bps\r\n"},
        {"codes in a name", ORDINARY, coded, prefix(3) + user(kCodedNameShown) + "at main menu at 28800bps\r\n"},
        {"25-character name", ORDINARY, longest,
         prefix(3) + user(std::string(25, 'Z')) + "at main menu at 28800bps\r\n"},
        {"no such user", ORDINARY, missing, prefix(3) + user("UNKNOWN USER") + "at main menu at 28800bps\r\n"},
    };
    for (const StatusCase& c : cases) check(c);
}

// The names' text as the status line and the sent message take it: control
// bytes dropped, cut to the buffer with its zero inside it. The byte after
// the buffer is never written.
TEST(Nametext, KeepsPrintableBytesAndItsZeroWithinTheBuffer) {
    // The size counts the closing zero, so size 4 keeps three characters and size 1 keeps none. In
    // the mixed case 0x7f is dropped like the codes below a blank, but 0x82 stays. Its literal is
    // split before "B" because the compiler would otherwise read B as another hex digit of \x1b.
    struct Case {
        const char* name;
        size_t size;
        const char* kept;
    } cases[] = {
        {"ABCDEFG", 4, "ABC"},
        {"AB", 4, "AB"},
        {"ABC", 4, "ABC"},
        {"\x01S\aA\x7f\x1b" "B\x82", 8, "SAB\x82"},
        {"\x01\x02\x03", 4, ""},
        {"XYZ", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kept << " from " << c.size);
        // Larger than any size in the table, so that buf[c.size] is still inside the array and can
        // reveal a write one byte too far.
        char buf[16];
        std::memset(buf, '#', sizeof buf);
        nametext(buf, c.size, c.name);
        EXPECT_STREQ(buf, c.kept);
        EXPECT_EQ(buf[c.size], '#');
    }
    // With size 0 there is no room even for the closing zero, so nothing may be written.
    char untouched = '#';
    nametext(&untouched, 0, "A");
    EXPECT_EQ(untouched, '#');
}

TEST_F(ShownodeTest, MarkGroups) {
    const NodeRecord waiting_l = {.status = NS_WAITING, .flags = NF_MARK_L};
    const NodeRecord waiting_p = {.status = NS_WAITING, .flags = NF_NO_MESSAGES};
    const NodeRecord waiting_a = {.status = NS_WAITING, .flags = NF_MARK_A};
    NodeRecord both_m = inuse(0);
    both_m.flags = NF_USER_MSG | NF_NODE_MSG;
    NodeRecord node_m = inuse(0);
    node_m.flags = NF_NODE_MSG;
    NodeRecord all_paren = inuse(0);
    // Five bits for four letters, since the user and node message bits share one M.
    all_paren.flags = 0x083A;
    // Six bits for seven letters: the Q comes from the hidden status and not from a flag. That is
    // why all_bits, which is plainly in use, shows [AIRUED] without it.
    NodeRecord all_bracket = {.status = NS_IN_USE_HIDDEN, .user_number = 3, .connect_rate = 28800, .flags = 0x03C5};
    NodeRecord all_bits = inuse(0);
    all_bits.flags = 0xFFFF;
    NodeRecord ignored = inuse(0);
    ignored.flags = 0x0400 | 0x1000 | 0x8000;
    NodeRecord bracket_only = inuse(0);
    bracket_only.flags = NF_EXIT_REQUEST | NF_MARK_D;
    // An ordinary viewer sees L on a waiting node but neither P nor A there, though both show in
    // parentheses once the node is in use. The sysop sees P on a waiting node too. Parentheses
    // come before brackets.
    const StatusCase cases[] = {
        {"L on a waiting node, ordinary", ORDINARY, waiting_l, prefix(3) + "Waiting for call (L)\r\n"},
        {"L on a waiting node, sysop", SYSOP, waiting_l, prefix(3) + "Waiting for call (L)\r\n"},
        {"P on a waiting node, ordinary", ORDINARY, waiting_p, prefix(3) + "Waiting for call\r\n"},
        {"P on a waiting node, sysop", SYSOP, waiting_p, prefix(3) + "Waiting for call (P)\r\n"},
        {"A on a waiting node, ordinary", ORDINARY, waiting_a, prefix(3) + "Waiting for call\r\n"},
        {"both message bits, one M", ORDINARY, both_m, kCarol + "at main menu at 28800bps (M)\r\n"},
        {"node message bit alone", ORDINARY, node_m, kCarol + "at main menu at 28800bps (M)\r\n"},
        {"parenthesis order", ORDINARY, all_paren, kCarol + "at main menu at 28800bps (ALMP)\r\n"},
        {"bracket order", SYSOP, all_bracket, kCarol + "at main menu at 28800bps [AIRUQED]\r\n"},
        {"every bit, sysop", SYSOP, all_bits, kCarol + "at main menu at 28800bps (ALMP) [AIRUED]\r\n"},
        {"brackets never for ordinary", ORDINARY, bracket_only, kCarol + "at main menu at 28800bps\r\n"},
        {"unused bits show nothing", SYSOP, ignored, kCarol + "at main menu at 28800bps\r\n"},
    };
    for (const StatusCase& c : cases) check(c);
}

TEST_F(ShownodeTest, ErrorCountForSysopOnly) {
    NodeRecord one = inuse(0);
    one.error_count = 1;
    NodeRecord two = inuse(0);
    two.error_count = 2;
    // 255 is the highest count the one-byte field can hold. The L mark shows that the count comes
    // last on the line, and a count of 1 takes the singular.
    NodeRecord many = {.status = NS_WAITING, .error_count = 255, .flags = NF_MARK_L};
    const StatusCase cases[] = {
        {"one error", SYSOP, one, kCarol + "at main menu at 28800bps" + kToBlinkRed + " 1 error\r\n"},
        {"two errors", SYSOP, two, kCarol + "at main menu at 28800bps" + kToBlinkRed + " 2 errors\r\n"},
        {"ordinary viewer", ORDINARY, two, kCarol + "at main menu at 28800bps\r\n"},
        {"after the marks", SYSOP, many, prefix(3) + "Waiting for call (L)" + kToBlinkRed + " 255 errors\r\n"},
    };
    for (const StatusCase& c : cases) check(c);
}

// The level is a signed byte: 128-255 are below the sysop's 90.
TEST_F(ShownodeTest, SysopLevelIsSignedByte) {
    // Status, name flag and error count each depend on the viewer, so one record shows whether all
    // three use the same level test. As a signed byte 200 becomes -56, which is below 90. In [AQ]
    // the A is the hidden name and the Q the hidden status.
    const NodeRecord r = {.status = NS_IN_USE_HIDDEN, .error_count = 1, .user_number = 3, .connect_rate = 28800,
                          .flags = NF_NAME_HIDDEN};
    const std::string sysop = kCarol + "at main menu at 28800bps [AQ]" + kToBlinkRed + " 1 error\r\n";
    const std::string ordinary = prefix(3) + "Waiting for call\r\n";
    const StatusCase cases[] = {
        {"89", 89, r, ordinary},
        {"90", 90, r, sysop},
        {"127", 127, r, sysop},
        {"200", static_cast<int8_t>(200), r, ordinary},
    };
    for (const StatusCase& c : cases) check(c);
}

TEST_F(ShownodeTest, PrefixRightAlignsTwoColumns) {
    prepare();
    shownode(12, {.status = NS_OFFLINE});
    // A two-digit number fills both columns, so no blank is padded in. The expected text is
    // spelled out without prefix(), so a mistake shared by shownode and that helper would still
    // show here.
    EXPECT_EQ(fake::take_output(), kToWhite + "Node 12: " + kToGreen + "Offline\r\n");
}

}  // namespace
}  // namespace dialoguetest
