// Shared opening with retries, and the small file and text helpers.
#include <cstring>
#include <string>
#include <vector>

#include "host_fixture.h"

namespace {

// These tests play out file sharing between two nodes inside one process and then check the small
// file and text helpers. A second descriptor holds a flock on a file while sharedopen tries to
// open it, and the fake platform's on_open hook counts the attempts and can change the scene at a
// chosen one. What comes out is judged by the number of attempts, the idle waits counted in
// fake::st.releases, the descriptor and the text sent to the terminal. The reset has to come
// before the hook is set and attempts must start from 0, or the counts would not belong to the
// open under test.
class SharedOpenTest : public HostTest {
protected:
    // Counts every open attempt; the other process lets go of the file once
    // `free_after` attempts have met its lock.
    void playother(const std::string& path, int free_after) {
        // The lock is taken before the hook is set, through a plain open that the fake does not
        // see, so it is not counted as an attempt.
        other.hold(tmp.path + path, LOCK_EX);
        fake::st.on_open = [this, free_after](const char*) {
            attempts++;
            // The hook runs before the attempt meets the lock. With free_after 10, attempts 1 to
            // 10 fail, the lock is dropped at the start of the 11th, and that one succeeds.
            if (attempts == free_after + 1) other.release();
        };
    }
    OtherProcess other;
    int attempts = 0;
};

// One scene with all it should lead to. idle_waits is compared with the fake's count of releases.
struct RetryCase {
    int free_after;       // conflicts before the file is free; 99 = never
    int attempts;
    int idle_waits;
    bool opened;
    const char* message;  // %s is the path
};

// The first 11 attempts bring no idle wait; every later one adds one, so 51 attempts give 40 and
// 27 give 16. The collision is told from 26 conflicts on, while 25 pass in silence. The 51st
// attempt is the last: free after 50 conflicts still opens, and a file that stays locked gives the
// denial without a count.
const RetryCase kRetryCases[] = {
    {99, 51, 40, false, "\a\r\nNOPEN: ACCESS DENIED\r\n\a"},
    {50, 51, 40, true, "\r\nNOPEN COLLISION - File: %s Count: 50\r\n"},
    {30, 31, 20, true, "\r\nNOPEN COLLISION - File: %s Count: 30\r\n"},
    {26, 27, 16, true, "\r\nNOPEN COLLISION - File: %s Count: 26\r\n"},
    {25, 26, 15, true, ""},
    {11, 12, 1, true, ""},
    {10, 11, 0, true, ""},
    {0, 1, 0, true, ""},
};

TEST_F(SharedOpenTest, RetriesConflictsAndWarnsByTheirCount) {
    // A path with printf conversions shows that it only ever is an argument.
    const std::string name = "MSG%s%d.DAT";
    tmp.write(name, "text");
    for (const RetryCase& c : kRetryCases) {
        SCOPED_TRACE(testing::Message() << "free after " << c.free_after);
        support::freshcall();
        attempts = 0;
        playother(name, c.free_after);
        int fd = sharedopen(name.c_str(), SHARE_READ);
        EXPECT_EQ(attempts, c.attempts);
        EXPECT_EQ(fake::st.releases, c.idle_waits);
        EXPECT_EQ(fd >= 0, c.opened);
        if (fd < 0) {
            EXPECT_EQ(fd, -1);
        }
        std::string want = c.message;
        // Replaces the first %s only. The name put in contains another %s, which has to remain as
        // text in the expected message.
        if (auto at = want.find("%s"); at != std::string::npos) want.replace(at, 2, name);
        EXPECT_EQ(fake::take_output(), want);
        if (fd >= 0) plat_close(fd);
        // In the first case the lock is still held here, so it is dropped in every round before
        // the descriptor is closed.
        other.release();
        ::close(other.fd);
        // Marks the descriptor as gone, so that the destructor does not close the same number a
        // second time.
        other.fd = -1;
    }
}

TEST_F(SharedOpenTest, CollisionIsToldEvenWhenTheLastAttemptFailsOtherwise) {
    tmp.write("GONE.DAT", "x");
    other.hold(tmp.path + "GONE.DAT", LOCK_EX);
    fake::st.on_open = [this](const char*) {
        // After 30 conflicts the other node deletes the file.
        if (++attempts == 31) ::unlink((tmp.path + "GONE.DAT").c_str());
    };
    EXPECT_EQ(sharedopen("GONE.DAT", SHARE_READ), -1);
    EXPECT_EQ(attempts, 31);
    EXPECT_EQ(fake::take_output(), "\r\nNOPEN COLLISION - File: GONE.DAT Count: 30\r\n");
}

TEST_F(SharedOpenTest, MissingFileIsOneAttemptWithoutMessage) {
    fake::st.on_open = [this](const char*) { attempts++; };
    EXPECT_EQ(sharedopen("NOFILE.DAT", SHARE_READ), -1);
    // The create mode makes a file but not its directory, so this fails as well. Neither failure
    // is a conflict: two calls, two attempts, no waiting.
    EXPECT_EQ(sharedopen("NODIR/NOFILE.DAT", SHARE_WRITE_CREATE), -1);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(fake::st.releases, 0);
    EXPECT_EQ(fake::take_output(), "");
}

TEST_F(SharedOpenTest, ReadersShareWritersExclude) {
    tmp.write("SHARED.DAT", "abc");
    other.hold(tmp.path + "SHARED.DAT", LOCK_SH);
    // This hook only counts and leaves the shared lock in place, so a writer meets it on all 51
    // attempts while the reader gets in on its first.
    fake::st.on_open = [this](const char*) { attempts++; };

    int fd = sharedopen("SHARED.DAT", SHARE_READ);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(attempts, 1);
    plat_close(fd);

    for (ShareAccess writer : {SHARE_READWRITE, SHARE_WRITE_CREATE, SHARE_WRITE_APPEND}) {
        SCOPED_TRACE(int(writer));
        attempts = 0;
        EXPECT_EQ(sharedopen("SHARED.DAT", writer), -1);
        EXPECT_EQ(attempts, 51);
        EXPECT_EQ(fake::take_output(), "\a\r\nNOPEN: ACCESS DENIED\r\n\a");
    }
}

TEST_F(SharedOpenTest, OurReaderKeepsTheOtherWriterOut) {
    tmp.write("MINE.DAT", "abc");
    int fd = sharedopen("MINE.DAT", SHARE_READ);
    ASSERT_GE(fd, 0);
    // An open of its own is needed, because flock belongs to the open file and a duplicated
    // descriptor would share our lock instead of meeting it.
    int theirs = ::open((tmp.path + "MINE.DAT").c_str(), O_RDWR);
    EXPECT_NE(::flock(theirs, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(::flock(theirs, LOCK_SH | LOCK_NB), 0);
    ::close(theirs);
    plat_close(fd);
}

TEST_F(SharedOpenTest, AccessModesOpenAsAsked) {
    int fd = sharedopen("NEW.DAT", SHARE_WRITE_CREATE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(plat_write(fd, "abcd", 4), 4);
    plat_close(fd);

    // Opening again does not empty the file, and writing starts at its beginning: X replaces the a
    // of abcd.
    fd = sharedopen("NEW.DAT", SHARE_WRITE_CREATE);   // contents stay
    ASSERT_GE(fd, 0);
    EXPECT_EQ(plat_write(fd, "X", 1), 1);
    plat_close(fd);
    EXPECT_EQ(tmp.read("NEW.DAT"), "Xbcd");

    fd = sharedopen("NEW.DAT", SHARE_WRITE_APPEND);
    ASSERT_GE(fd, 0);
    // Goes back to the start on purpose. In append mode the write must still land at the end,
    // which gives Xbcdef and not efcd.
    plat_seek(fd, 0);
    EXPECT_EQ(plat_write(fd, "ef", 2), 2);
    plat_close(fd);
    EXPECT_EQ(tmp.read("NEW.DAT"), "Xbcdef");

    fd = sharedopen("NEW.DAT", SHARE_READWRITE);
    ASSERT_GE(fd, 0);
    char buf[3] = {};
    // Reading two bytes moves the position that the write then uses, so Z replaces the third byte,
    // c.
    EXPECT_EQ(plat_read(fd, buf, 2), 2);
    EXPECT_STREQ(buf, "Xb");
    EXPECT_EQ(plat_write(fd, "Z", 1), 1);
    plat_close(fd);
    EXPECT_EQ(tmp.read("NEW.DAT"), "XbZdef");

    fd = sharedopen("NEW.DAT", SHARE_READ);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(plat_write(fd, "Q", 1), -1);
    plat_close(fd);
    EXPECT_EQ(fake::take_output(), "");
}

TEST_F(HostTest, FileexistsFindsOrdinaryFilesOnly) {
    tmp.write("BULL1.ASC", "x");
    tmp.write("SUB/INNER.DAT", "x");
    // A pattern matches within its own directory only: *.DAT finds nothing although SUB holds
    // INNER.DAT. A directory is not a file even under its exact name, and letter case does not
    // matter.
    struct Case {
        const char* name;
        bool found;
    } cases[] = {
        {"BULL1.ASC", true}, {"BULL2.ASC", false}, {"SUB/INNER.DAT", true},
        {"SUB", false},      {"BULL?.ASC", true},  {"*.ASC", true},
        {"*.DAT", false},    {"bull1.asc", true},  {"NODIR/BULL1.ASC", false},
    };
    for (const Case& c : cases) EXPECT_EQ(fileexists(c.name), c.found) << c.name;
    EXPECT_TRUE(fileexists((tmp.path + "BULL1.ASC").c_str()));
    EXPECT_FALSE(fileexists((tmp.path + "SUB").c_str()));
}

TEST(Trimright, CutsAtTabAndDropsTrailingControlBytes) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"NAME\t; comment  \r\n", "NAME"},
        {"     ", ""},
        {"", ""},
        {"\tNAME", ""},
        {"  two words \x01\x1f", "  two words"},
        {"del\x7f", "del\x7f"},
        {"caf\xe9 \xa0", "caf\xe9 \xa0"},   // high codes are text, not blanks
        {std::string(300, 'x') + "   \n", std::string(300, 'x')},
    };
    for (Case& c : cases) {
        // trimright shortens the text in place, so each literal is copied into a writable buffer
        // and given its closing zero.
        std::vector<char> buf(c.in.begin(), c.in.end());
        buf.push_back('\0');
        trimright(buf.data());
        EXPECT_EQ(std::string(buf.data()), c.out) << c.in;
    }
}

TEST(Parsehex, ReadsUpToSpaceOrEnd) {
    // Only a space or the end stops the reading; other characters still count. G is worth 16, and
    // the tab, code 9, makes 7 * 16 + 9 = 121. With nine digits the first one is shifted out of
    // the 32 bits.
    struct Case {
        const char* in;
        uint32_t out;
    } cases[] = {
        {"1F", 31},          {"ff 12", 255},         {"", 0},
        {" 12", 0},          {"G", 16},              {"FFFFFFFF", 0xFFFFFFFFu},
        {"123456789", 0x23456789u},                  // overflow is dropped
        {"7\t", 7 * 16 + 9}, {"aB", 0xAB},
    };
    for (const Case& c : cases) EXPECT_EQ(parsehex(c.in), c.out) << c.in;
}

TEST(Hasflag, FindsTheLetterInAFullOrEndedField) {
    char flags[27] = {};
    std::memcpy(flags, "ABZ", 3);
    EXPECT_TRUE(hasflag(flags, 'Z'));
    EXPECT_FALSE(hasflag(flags, 'C'));
    // Past the zero nothing counts; a full field has no zero at all.
    flags[5] = 'C';
    EXPECT_FALSE(hasflag(flags, 'C'));
    // Fills all 27 bytes, so there is no zero left to stop at. The search has to reach the last
    // byte, where T is, and end there when the letter is missing.
    std::memset(flags, 'X', sizeof flags);
    flags[26] = 'T';
    EXPECT_TRUE(hasflag(flags, 'T'));
    EXPECT_FALSE(hasflag(flags, 'G'));
}

TEST(Samenocase, IgnoresLetterCaseUpToZeroOrBound) {
    // The bracket and brace pairs lie 32 codes apart, just as upper and lower case letters do, and
    // so do the two accented bytes, yet both must differ. With bound 3 only abc is compared; bound
    // 4 brings in d against x. A name that is merely the beginning of the other is not the same.
    struct Case {
        const char* a;
        const char* b;
        size_t n;
        bool same;
    } cases[] = {
        {"Demo Caller", "DEMO caller", 25, true},
        {"Demo", "Demo Caller", 25, false},
        {"Demo Caller", "Demo", 25, false},
        {"", "", 25, true},
        {"[x]", "{X}", 25, false},   // only letters change case
        {"abcdef", "ABCxyz", 3, true},
        {"abcdef", "ABCxyz", 4, false},
        {"\xe9t\xe9", "\xc9T\xc9", 25, false},
    };
    for (const Case& c : cases) EXPECT_EQ(samenocase(c.a, c.b, c.n), c.same) << c.a << " / " << c.b;
}

TEST_F(HostTest, TextdroplineDropsThroughTheLineEndOnly) {
    tmp.write("LONG.TXT", std::string(300, 'x') + "\r\nnext\r\n" + std::string(200, 'y'));
    TextFile f{};
    textopen(&f, plat_open((tmp.path + "LONG.TXT").c_str(), PLAT_READ, PLAT_DENY_NONE, nullptr), true, 1u << 20);
    ASSERT_GE(f.fd, 0);
    char line[81];
    // The buffer takes 80 characters and the closing zero, so 220 of the 300 are still waiting on
    // this line.
    EXPECT_EQ(textline(&f, line, sizeof line), 80u);
    EXPECT_EQ(textdropline(&f), 221u);   // 220 x and the line feed; CR is not text
    EXPECT_EQ(textline(&f, line, sizeof line), 5u);
    EXPECT_STREQ(line, "next\n");
    EXPECT_EQ(textline(&f, line, sizeof line), 80u);
    // A last line without a line end is dropped to the end of the file.
    EXPECT_EQ(textdropline(&f), 120u);
    EXPECT_EQ(textdropline(&f), 0u);
    plat_close(f.fd);
}

// The bound holds however long the line: a drop file with no line end is
// never read to its end.
TEST_F(HostTest, TextlineStopsAtTheBound) {
    tmp.write("ENDLESS.TXT", std::string(100000, 'x'));
    for (bool dos : {true, false}) {
        SCOPED_TRACE(dos ? "DOS text" : "bytes");
        TextFile f{};
        textopen(&f, plat_open((tmp.path + "ENDLESS.TXT").c_str(), PLAT_READ, PLAT_DENY_NONE, nullptr), dos, 1000);
        ASSERT_GE(f.fd, 0);
        // Larger than both the file and the bound, so that only the bound of 1000 can end the
        // line.
        std::string line(200000, '\0');
        EXPECT_EQ(textline(&f, line.data(), line.size()), 1000u);
        // Once the bound is used up, the reader behaves as at the end of the file, although 99000
        // bytes are left in it.
        EXPECT_EQ(textline(&f, line.data(), line.size()), 0u);
        EXPECT_EQ(textdropline(&f), 0u);
        plat_close(f.fd);
    }
}

}  // namespace
