#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tests/unit/door/door_fixture.h"

namespace {

using doortest::BASE_TIME;
using doortest::DoorTest;

constexpr int32_t T = BASE_TIME;  // the caller's last-read time

struct CatalogTest : DoorTest {
    BulletinCatalog cat{};
    // The door hands over an uncleared record: what it held must not show.
    int build(int64_t last_read) {
        std::memset(static_cast<void*>(&cat), 0xA5, sizeof cat);
        return buildcatalog(&cat, last_read);
    }
    std::string name(int n) const { return cat.entry[n].name; }
    bool isnew(int n) const { return cat.entry[n].is_new != 0; }
    // Entries other than the given ones are empty and not new.
    void onlyentries(std::initializer_list<int> used) const {
        for (int n = 1; n <= CATALOG_SIZE; ++n) {
            if (std::find(used.begin(), used.end(), n) != used.end()) continue;
            EXPECT_EQ(name(n), "") << "entry " << n;
            EXPECT_FALSE(isnew(n)) << "entry " << n;
        }
    }
};

TEST_F(CatalogTest, ListLines) {
    dir.write("KVNOTES.LST",
              "news\tthe weekly news\r\n"
              "\r\n"
              "welcome.txt  \r\n"
              " Rules\n"
              "missing\r\n"
              "sub\\last");  // no line end
    file("NEWS.ASC", "n", T);             // same second: not new
    file("WELCOME.TXT", "w", T + 2);
    file("WELCOME.TXT.ASC", "x", T + 2);  // never looked at: the name has its own extension
    file(" RULES.ASC", "r", T + 1);       // a second later (held as T + 2 by DOS)
    file("SUB/LAST.ASC", "l", T + 4);

    EXPECT_EQ(build(T), 3);
    EXPECT_EQ(name(1), "NEWS");
    EXPECT_FALSE(isnew(1));
    EXPECT_EQ(name(2), "");
    EXPECT_EQ(name(3), "WELCOME.TXT");
    EXPECT_TRUE(isnew(3));
    EXPECT_EQ(name(4), " RULES");  // leading spaces stay
    EXPECT_TRUE(isnew(4));
    EXPECT_EQ(name(5), "MISSING");
    EXPECT_FALSE(isnew(5));
    EXPECT_EQ(name(6), "SUB\\LAST");
    EXPECT_TRUE(isnew(6));
    onlyentries({1, 2, 3, 4, 5, 6});

    char asc[VARIANT_NAME_SIZE];
    ascname(cat.entry[1], asc, sizeof asc);
    EXPECT_STREQ(asc, "NEWS.ASC");
    ascname(cat.entry[3], asc, sizeof asc);
    EXPECT_STREQ(asc, "WELCOME.TXT");
}

TEST_F(CatalogTest, NoMarkMakesEveryExistingFileNew) {
    dir.write("KVNOTES.LST", "A\r\nB\r\nC\r\n");
    file("A.ASC", "a", T);
    file("C.ASC", "c", 2);
    EXPECT_EQ(build(0), 2);
    EXPECT_TRUE(isnew(1));
    EXPECT_FALSE(isnew(2));
    EXPECT_TRUE(isnew(3));
}

TEST_F(CatalogTest, ListLimits) {
    // Line 2 is too long for a name with its line end; it keeps its number.
    std::string list = "FIRST\r\n" + std::string(126, 'X') + "\r\nTHIRD\r\n" +
                       std::string(126, 'Y') + "\n";
    for (int n = 5; n <= 120; ++n) list += "B" + std::to_string(n) + "\r\n";
    dir.write("KVNOTES.LST", list);
    file("B99.ASC", "", T + 2);
    file("B100.ASC", "", T + 2);

    EXPECT_EQ(build(T), 1);
    EXPECT_EQ(name(1), "FIRST");
    EXPECT_EQ(name(2), "");
    EXPECT_EQ(name(3), "THIRD");
    EXPECT_EQ(name(4), std::string(126, 'Y'));  // 127 bytes with its LF: fits
    EXPECT_EQ(name(99), "B99");
    EXPECT_TRUE(isnew(99));
}

TEST_F(CatalogTest, ListBeatsScan) {
    dir.write("KVNOTES.LST", "NEWS\r\n");
    file("BULLET01.ASC", "b", T + 2);
    file("BULLET02.ASC", "b", T + 2);
    EXPECT_EQ(build(T), 0);
    EXPECT_EQ(name(1), "NEWS");
    onlyentries({1});
}

TEST_F(CatalogTest, EmptyListIsAnEmptyCatalogue) {
    dir.write("KVNOTES.LST", "");
    file("BULLET01.ASC", "b", T + 2);
    EXPECT_EQ(build(T), 0);
    onlyentries({});
}

TEST_F(CatalogTest, ScanNumbersFromTheNames) {
    file("BULLET01.ASC", "1", T + 2);
    file("BULLET7.ASC", "7", T);
    file("bullet12.asc", "12", T + 2);
    // No number, number 0, letters: no entry.
    file("BULLET.ASC", "", T + 2);
    file("BULLET0.ASC", "", T + 2);
    file("BULLETAB.ASC", "", T + 2);
    // Not matching BULLET??.ASC.
    file("BULLET123.ASC", "", T + 2);
    file("BULLET05.ANS", "", T + 2);
    file("XBULLET5.ASC", "", T + 2);

    EXPECT_EQ(build(T), 2);
    EXPECT_EQ(name(1), "BULLET01");
    EXPECT_TRUE(isnew(1));
    EXPECT_EQ(name(7), "BULLET7");
    EXPECT_FALSE(isnew(7));
    EXPECT_EQ(name(12), "BULLET12");
    EXPECT_TRUE(isnew(12));
    onlyentries({1, 7, 12});
}

TEST_F(CatalogTest, ScanSharedNumberEitherNewer) {
    // The search order decides which name stands; ask the platform for it.
    for (int newer = 0; newer < 2; ++newer) {
        SCOPED_TRACE(newer ? "BULLET01 newer" : "BULLET1 newer");
        file("BULLET1.ASC", "", newer ? T : T + 2);
        file("BULLET01.ASC", "", newer ? T + 2 : T);
        std::string last;
        PlatFind f{};
        for (bool ok = plat_findfirst("BULLET??.ASC", &f); ok; ok = plat_findnext(&f)) last = f.name;
        last = last.substr(0, last.find('.'));

        EXPECT_EQ(build(T), 1);
        EXPECT_EQ(name(1), last);
        EXPECT_TRUE(isnew(1));
        onlyentries({1});
    }
}

// A list that is no regular file (a device that never ends, a FIFO whose
// writer never writes) is refused like a missing one: the scan stands in.
TEST_F(CatalogTest, ListThatIsNoRegularFileFallsBackToTheScan) {
    file("BULLET02.ASC", "b", T + 2);
    ASSERT_EQ(symlink("/dev/zero", "KVNOTES.LST"), 0);
    EXPECT_EQ(build(T), 1);
    EXPECT_EQ(name(2), "BULLET02");
    onlyentries({2});
    std::remove("KVNOTES.LST");
    ASSERT_EQ(mkfifo("KVNOTES.LST", 0600), 0);
    const int writer = open("KVNOTES.LST", O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(build(T), 1);
    EXPECT_EQ(name(2), "BULLET02");
    close(writer);
}

TEST_F(CatalogTest, LongLinesAndLongLists) {
    // A line too long keeps its number and names nothing; 127 characters fit
    // with the line end, so 126 and a line end, or 127 as a last line.
    const std::string name126(126, 'A');
    const std::string name127(127, 'B');
    dir.write("KVNOTES.LST", "ONE\n" + std::string(100000, 'x') + "\nTHREE\n" + name126 + "\n" +
                                 name127 + "\n" + name127);
    build(0);
    EXPECT_EQ(name(1), "ONE");
    EXPECT_EQ(name(2), "");
    EXPECT_EQ(name(3), "THREE");
    EXPECT_EQ(name(4), name126);
    EXPECT_EQ(name(5), "");
    EXPECT_EQ(name(6), name127);
    onlyentries({1, 3, 4, 6});

    // Only 99 lines count, however many follow.
    std::string list;
    for (int n = 1; n <= 10000; ++n) list += "L" + std::to_string(n) + "\r\n";
    dir.write("KVNOTES.LST", list);
    file("L99.ASC", "x", T + 2);
    file("L100.ASC", "x", T + 2);
    EXPECT_EQ(build(T), 1);
    EXPECT_EQ(name(99), "L99");
    EXPECT_TRUE(isnew(99));
}

TEST_F(CatalogTest, NothingToFind) {
    EXPECT_EQ(build(0), 0);
    onlyentries({});
}

// 01:30 comes twice on 2023-11-05 in New York; a local stamp would date a
// change in the second hour an hour early.
TEST_F(CatalogTest, RepeatedAutumnHourComparesTheFileTimeItself) {
    const char* old_tz = std::getenv("TZ");
    const std::string saved = old_tz ? old_tz : "";
    setenv("TZ", "America/New_York", 1);
    tzset();
    constexpr int32_t SECOND_0130 = 1699165800;  // 06:30 UTC, 01:30 EST
    constexpr int32_t MARK = SECOND_0130 - 600;  // 01:20 EST, after the first 01:30
    dir.write("KVNOTES.LST", "NEWS\r\n");
    file("NEWS.ASC", "n", SECOND_0130);
    file("BULLET01.ASC", "b", SECOND_0130);
    const int from_list = build(MARK);
    const bool list_new = isnew(1);
    std::remove("KVNOTES.LST");
    const int from_scan = build(MARK);
    const bool scan_new = isnew(1);
    const int at_same_second = build(SECOND_0130);
    if (old_tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_EQ(from_list, 1);
    EXPECT_TRUE(list_new);
    EXPECT_EQ(from_scan, 1);
    EXPECT_TRUE(scan_new);
    EXPECT_EQ(at_same_second, 0);
}

}  // namespace
