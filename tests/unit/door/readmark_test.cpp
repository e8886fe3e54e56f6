#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "tests/unit/door/door_fixture.h"

namespace {

using doortest::DoorTest;
using doortest::markrecord;

constexpr int32_t OLD = 1600000000;
const char kNotSaved[] = "\r\n\aYour place in the bulletins could not be saved.\r\n";

// Writes past this many bytes fail for as long as it lives, as on a full
// disk (the hard limit stays, so the old one can be put back unprivileged).
struct FileSizeLimit {
    rlimit old{};
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit lim = old;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, SIG_DFL);
    }
};

struct ReadMarkTest : DoorTest {
    int64_t now() const { return plat_time(); }
    // n records named USERn with times OLD + n.
    static std::string records(int n) {
        std::string s;
        for (int i = 1; i <= n; ++i) s += markrecord("USER" + std::to_string(i), OLD + i);
        return s;
    }
    void caller(int number, const char* name) {
        ctx.caller_number = static_cast<uint16_t>(number);
        std::snprintf(ctx.caller_name, sizeof ctx.caller_name, "%s", name);
    }
};

TEST_F(ReadMarkTest, WriteCreatesAndExtendsWithEmptyRecords) {
    struct Case {
        int existing;  // records already in the file; -1: no file
        int number;
        size_t length;
    };
    for (Case c : {Case{-1, 1, 29}, Case{-1, 5, 145}, Case{3, 10, 290}, Case{10, 4, 290}}) {
        SCOPED_TRACE("existing " + std::to_string(c.existing) + ", caller " + std::to_string(c.number));
        std::remove("KVNOTES.USR");
        std::string before = c.existing < 0 ? "" : records(c.existing);
        if (c.existing >= 0) dir.write("KVNOTES.USR", before);
        caller(c.number, "ALICE");
        EXPECT_TRUE(writemark());
        EXPECT_EQ(fake::take_output(), "");
        EXPECT_EQ(fake::st.stdout_text, "");

        std::string got = dir.read("KVNOTES.USR");
        ASSERT_EQ(got.size(), c.length);
        size_t at = static_cast<size_t>(c.number - 1) * 29;
        std::string want = before;
        if (want.size() < at) want.resize(at, '\0');
        want.replace(at, 29, markrecord("ALICE", now()));
        EXPECT_EQ(got, want);
    }
}

// A mark that does not reach the file is told to the caller and the log,
// and no other record changes.
TEST_F(ReadMarkTest, MarkThatCannotBeWrittenIsSaid) {
    struct Case {
        const char* what;
        int number;
        rlim_t limit;   // 0: none; the file is a directory instead
        const char* log;
    };
    const Case cases[] = {
        {"not a file", 2, 0, "Read mark not saved: cannot open KVNOTES.USR: Is a directory\r\n"},
        {"extension cut short", 40, 29 * 20, "Read mark not saved: cannot extend KVNOTES.USR: File too large\r\n"},
        {"record cut short", 40, 29 * 39 + 10, "Read mark not saved: cannot write KVNOTES.USR: File too large\r\n"},
        {"record refused", 4, 29 * 3, "Read mark not saved: cannot write KVNOTES.USR: File too large\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir.path + "KVNOTES.USR");
        if (c.limit == 0) {
            ASSERT_EQ(mkdir((dir.path + "KVNOTES.USR").c_str(), 0755), 0);
        } else {
            dir.write("KVNOTES.USR", records(3));
        }
        fake::st.stdout_text.clear();
        caller(c.number, "ALICE");
        bool written;
        if (c.limit == 0) {
            written = writemark();
        } else {
            FileSizeLimit limit(c.limit);
            written = writemark();
        }
        EXPECT_FALSE(written);
        EXPECT_EQ(fake::take_output(), kNotSaved);
        EXPECT_EQ(fake::st.stdout_text, c.log);
        if (c.limit != 0) {
            EXPECT_EQ(dir.read("KVNOTES.USR").substr(0, 87), records(3));
        }
    }
}

TEST_F(ReadMarkTest, ReadFindsOwnRecordOnly) {
    std::string file = records(3) + markrecord("alice", OLD + 77) + markrecord("BOB", OLD + 88) +
                       markrecord("ALICE", OLD + 99);
    dir.write("KVNOTES.USR", file);
    struct Case {
        int number;
        const char* name;
        const char* restrictions;
        int64_t want;
    };
    const Case cases[] = {
        {4, "ALICE", "", OLD + 77},         // stored in another case: valid
        {4, "Alice", "AZ", OLD + 77},
        {5, "ALICE", "", 0},                // another user's record
        {4, "ALIC", "", 0},                 // a prefix is another name
        {6, "ALICE", "XG\n", 0},            // G anywhere clears the mark
        {6, "ALICE", "g", OLD + 99},        // only upper-case G counts
        {7, "ALICE", "", 0},                // past the end
        {0, "ALICE", "", 0},                // no user 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + " " + c.name + " '" + c.restrictions + "'");
        caller(c.number, c.name);
        std::snprintf(ctx.restriction_flags, sizeof ctx.restriction_flags, "%s", c.restrictions);
        EXPECT_EQ(readmark(), c.want);
    }
}

TEST_F(ReadMarkTest, NoFileOrRecordJustPastTheEnd) {
    caller(4, "ALICE");
    EXPECT_EQ(readmark(), 0);
    dir.write("KVNOTES.USR", records(3));
    EXPECT_EQ(readmark(), 0);
    caller(3, "USER3");
    EXPECT_EQ(readmark(), OLD + 3);
}

TEST_F(ReadMarkTest, OtherUsersRecordIsReplaced) {
    dir.write("KVNOTES.USR", records(5));
    caller(2, "ALICE");
    EXPECT_EQ(readmark(), 0);
    writemark();
    EXPECT_EQ(readmark(), now());
    std::string want = records(5);
    want.replace(29, 29, markrecord("ALICE", now()));
    EXPECT_EQ(dir.read("KVNOTES.USR"), want);
}

TEST_F(ReadMarkTest, FullLengthNameRoundTrips) {
    const char* name = "ABCDEFGHIJKLMNOPQRSTUVWXY";  // 25 characters, no room for a zero
    caller(2, name);
    writemark();
    std::string got = dir.read("KVNOTES.USR");
    ASSERT_EQ(got.size(), 58u);
    EXPECT_EQ(got.substr(29, 25), name);
    EXPECT_EQ(readmark(), now());
}

TEST_F(ReadMarkTest, CallerZeroTouchesNothing) {
    caller(0, "ALICE");
    writemark();
    EXPECT_FALSE(dir.exists("KVNOTES.USR"));
    dir.write("KVNOTES.USR", records(2));
    writemark();
    EXPECT_EQ(dir.read("KVNOTES.USR"), records(2));
}

TEST_F(ReadMarkTest, FileCutInsideARecord) {
    // 100 bytes: three records and 13 bytes of a fourth.
    const std::string cut = (records(3) + markrecord("USER4", OLD + 4)).substr(0, 100);

    // The cut record is no record.
    dir.write("KVNOTES.USR", cut);
    caller(4, "USER4");
    EXPECT_EQ(readmark(), 0);

    // Writing it completes it in place.
    writemark();
    EXPECT_EQ(dir.read("KVNOTES.USR"), records(3) + markrecord("USER4", now()));

    // A caller beyond it: the cut record is padded with zeros and every
    // record still starts at (n - 1) * 29.
    dir.write("KVNOTES.USR", cut);
    caller(5, "ALICE");
    writemark();
    std::string want = cut + std::string(16, '\0') + markrecord("ALICE", now());
    EXPECT_EQ(dir.read("KVNOTES.USR"), want);
    EXPECT_EQ(readmark(), now());
}

TEST_F(ReadMarkTest, HighUserNumber) {
    caller(65535, "ALICE");
    writemark();
    std::string got = dir.read("KVNOTES.USR");
    ASSERT_EQ(got.size(), 65535u * 29);
    EXPECT_EQ(got.find_first_not_of('\0'), 65534u * 29);
    EXPECT_EQ(readmark(), now());
}

}  // namespace

namespace {

// A sparse file past 4 GiB: its low 32 bits of length look like three
// records, so a cut length would "extend" it over records 4 to 9.
TEST_F(ReadMarkTest, FilePastFourGigabytesIsNeverWritten) {
    const std::string before = records(9);
    dir.write("KVNOTES.USR", before);
    const uint64_t huge = (uint64_t{1} << 32) + 3 * 29;
    ASSERT_EQ(truncate("KVNOTES.USR", static_cast<off_t>(huge)), 0);
    caller(10, "ALICE");
    EXPECT_FALSE(writemark());
    EXPECT_EQ(fake::take_output(), kNotSaved);
    EXPECT_EQ(fake::st.stdout_text, "Read mark not saved: will not change KVNOTES.USR: longer than 4 GiB\r\n");
    struct stat st{};
    ASSERT_EQ(stat("KVNOTES.USR", &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), huge);
    std::string head(before.size() + 29, '\1');
    FILE* f = std::fopen("KVNOTES.USR", "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(head.data(), 1, head.size(), f), head.size());
    std::fclose(f);
    EXPECT_EQ(head, before + std::string(29, '\0'));
    // Reading the caller's own record there still works.
    caller(9, "USER9");
    EXPECT_EQ(readmark(), OLD + 9);
}

}  // namespace
