#include <algorithm>

#include "tests/unit/door/door_fixture.h"

namespace {

using doortest::BASE_TIME;
using doortest::DoorTest;

constexpr int32_t T = BASE_TIME;  // the caller's last-read time

struct CatalogTest : DoorTest {
    BulletinCatalog cat{};
    int build(int32_t last_read) {
        cat = BulletinCatalog{};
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

TEST_F(CatalogTest, NothingToFind) {
    EXPECT_EQ(build(0), 0);
    onlyentries({});
}

TEST_F(CatalogTest, FileTimeDecodesDosWords) {
    // 2024-03-15 13:45:30 local.
    uint16_t date = static_cast<uint16_t>((2024 - 1980) << 9 | 3 << 5 | 15);
    uint16_t time = static_cast<uint16_t>(13 << 11 | 45 << 5 | 15);
    EXPECT_EQ(filetime(time, date), plat_local_to_time(2024, 3, 15, 13, 45, 30));
}

}  // namespace
