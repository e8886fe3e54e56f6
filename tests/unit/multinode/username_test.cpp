// USER\NAME.DAT lookups in both record widths.
#include <string>

#include "multinode_fixture.h"

namespace {

class UserNameTest : public MultinodeTest {
protected:
    // Users 1-4 of a file W wide; user 4 has the longest name the width holds.
    void namefile(uint8_t width) {
        ctx.name_record_len = width;
        const std::string longest = width == 25 ? "ABCDEFGHIJKLMNOPQRSTUVWXY" : "ABCDEFGHIJKLMNOPQRSTUVWXYZ12";
        tmp.write("USER/NAME.DAT", namerecord("SYSOP", width) + namerecord("ALICE SMITH", width) +
                                       namerecord("", width) + namerecord(longest, width));
    }
};

struct NameCase {
    uint8_t width;
    uint16_t number;
    const char* name;
};

TEST_F(UserNameTest, NumberGivesTheNameOfItsRecord) {
    const NameCase cases[] = {
        {25, 1, "SYSOP"},
        {25, 2, "ALICE SMITH"},     // byte 27
        {25, 3, "DELETED USER"},    // ETX first
        {25, 4, "ABCDEFGHIJKLMNOPQRSTUVWXY"},
        {25, 5, "UNKNOWN USER"},    // starts at the end of the file
        {25, 6, "UNKNOWN USER"},
        {25, 65535, "UNKNOWN USER"},
        {30, 1, "SYSOP"},
        {30, 2, "ALICE SMITH"},     // byte 32
        {30, 3, "DELETED USER"},
        {30, 4, "ABCDEFGHIJKLMNOPQRSTUVWXY"},   // of 28 characters
        {30, 5, "UNKNOWN USER"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "W " << int{c.width} << " user " << c.number);
        namefile(c.width);
        EXPECT_STREQ(username(c.number), c.name);
        EXPECT_EQ(fake::take_output(), "");
    }
}

TEST_F(UserNameTest, EveryCallOverwritesTheOneBuffer) {
    namefile(25);
    const char* first = username(1);
    const char* second = username(2);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "ALICE SMITH");
    // Nothing of a longer earlier name is left behind.
    username(4);
    EXPECT_STREQ(username(1), "SYSOP");
}

TEST_F(UserNameTest, ShortLastRecordGivesWhatItHolds) {
    // The host is appending user 2; only the first bytes are there.
    tmp.write("USER/NAME.DAT", namerecord("SYSOP", 25) + "BOB");
    EXPECT_STREQ(username(2), "BOB");
    tmp.write("USER/NAME.DAT", namerecord("SYSOP", 25) + "\x03\x03");
    EXPECT_STREQ(username(2), "DELETED USER");
}

TEST_F(UserNameTest, ControlBytesInAFieldAreNamesBytesUpToTheirEnd) {
    tmp.write("USER/NAME.DAT", namerecord(std::string("AB\0CD", 5), 25) + namerecord("X\x01Y\x1b", 25) +
                                   namerecord(std::string(25, '\xff'), 25));
    EXPECT_STREQ(username(1), "AB");
    EXPECT_STREQ(username(2), "X\x01Y\x1b");
    EXPECT_EQ(std::string(username(3)), std::string(25, '\xff'));
    EXPECT_EQ(usernumber("ab"), 1);
    EXPECT_EQ(usernumber("x\x01y"), 2);   // ESC is trailing control, trimmed
    EXPECT_EQ(usernumber(std::string(25, '\xff').c_str()), 3);
}

TEST_F(UserNameTest, ZeroAndAMissingFileAreToldAndGiveUnknown) {
    EXPECT_STREQ(username(0), "UNKNOWN USER");
    EXPECT_EQ(fake::take_output(), "\ausername: called with zero usernumber\r\n");
    EXPECT_EQ(calls.opens, 0);

    EXPECT_STREQ(username(1), "UNKNOWN USER");
    EXPECT_EQ(fake::take_output(), "\ausername: couldn't open " + tmp.path + "USER\\NAME.DAT\r\n");
    EXPECT_EQ(usernumber("SYSOP"), 0);
    EXPECT_EQ(fake::take_output(), "\ausernumber: couldn't open " + tmp.path + "USER\\NAME.DAT\r\n");
}

struct NumberCase {
    const char* name;
    uint16_t number;
};

TEST_F(UserNameTest, NameGivesTheFirstMatchingNumberIgnoringCase) {
    for (uint8_t width : {uint8_t{25}, uint8_t{30}}) {
        ctx.name_record_len = width;
        tmp.write("USER/NAME.DAT", namerecord("SYSOP", width) + namerecord("ALICE SMITH", width) +
                                       namerecord("", width) + namerecord("BOB  ", width) +
                                       namerecord("CAROL\tAWAY", width) + namerecord("Alice Smith", width) +
                                       namerecord("ABCDEFGHIJKLMNOPQRSTUVWXYZ12", width) +
                                       namerecord("DAVE", width).substr(0, static_cast<size_t>(width)));
        const NumberCase cases[] = {
            {"alice smith", 2},   // the earlier of two
            {"SYSOP", 1},
            {"bob", 4},           // trailing blanks of the field go
            {"bob  ", 0},         // the name given is not trimmed
            {"carol", 5},         // a TAB ends the field's name
            {"ALICE", 0},         // whole names only
            {"", 3},              // the deleted user's empty field
            {"ABCDEFGHIJKLMNOPQRSTUVWXYZ12", 0},   // only 25 bytes of a field count
            {"abcdefghijklmnopqrstuvwxy", 7},
            {"DAVE", 0},          // the last record lacks its line end
        };
        for (const NumberCase& c : cases) {
            EXPECT_EQ(usernumber(c.name), c.number) << "W " << int{width} << " '" << c.name << "'";
        }
    }
    EXPECT_EQ(fake::take_output(), "");
}

TEST_F(UserNameTest, NameScanReadsThousandsOfBytesAtATime) {
    // 2000 users: a buffer refill falls inside many records.
    std::string file;
    for (int i = 1; i <= 2000; i++) file += namerecord("USER " + std::to_string(i), 25);
    tmp.write("USER/NAME.DAT", file);
    for (int want : {1, 151, 152, 1517, 2000}) {
        calls.reads = 0;
        EXPECT_EQ(usernumber(("user " + std::to_string(want)).c_str()), want);
        EXPECT_LE(calls.reads, 20) << want;
    }
    calls.reads = 0;
    EXPECT_EQ(usernumber("nobody"), 0);
    EXPECT_LE(calls.reads, 20);
}

}  // namespace
