/*
 * Checks dos_wildmatch against a table of patterns, names and expected results, covering letter
 * case, missing extensions and where ? may match nothing. The table is the rule book: a change in
 * matching shows up as a failing row.
 */
#include <gtest/gtest.h>

#include "platform/files_internal.h"

namespace {

struct WildCase {
    const char* pattern;
    const char* name;
    bool match;
};

TEST(DosWildmatch, Table) {
    // A ? may match nothing at the end of the base name or extension, so NEWS? takes NEWS, but
    // NE?S refuses NES. A * stops at the dot: * alone refuses README.TXT, while *.* takes even
    // README.
    const WildCase cases[] = {
        {"BULLET??.ASC", "BULLET1.ASC", true},
        {"BULLET??.ASC", "BULLET01.ASC", true},
        {"BULLET??.ASC", "BULLET.ASC", true},
        {"BULLET??.ASC", "BULLET123.ASC", false},
        {"BULLET??.ASC", "bullet01.asc", true},
        {"BULLET??.ASC", "BULLETIN.ASC", true},
        {"BULLET??.ASC", "BULLET01.ANS", false},
        {"BULLET??.ASC", "BULLET01", false},
        {"BULLET??.ASC", "BULLET01.ASC.BAK", false},
        {"BULLET??.ASC", "BULLE.ASC", false},
        {"*.*", "BULLET01.ASC", true},
        {"*.*", "README", true},
        {"*.*", "a.b.c", true},
        {"*", "README", true},
        {"*", "README.TXT", false},
        {"*.", "README", true},
        {"*.ASC", "news.asc", true},
        {"*.ASC", "news.ans", false},
        {"KVNOTES", "kvnotes", true},
        {"KVNOTES", "KVNOTES.LST", false},
        {"KVNOTES.LST", "KVNOTES.LST", true},
        {"KVNOTES.LST", "KVNOTES.LS", false},
        {"NEWS?", "NEWS", true},
        {"NEWS?", "NEWS1", true},
        {"NEWS?", "NEWS12", false},
        {"NE?S", "NES", false},
        {"NEWS.AS?", "NEWS.AS", true},
        {"NEWS.AS?", "NEWS.ASC", true},
        {"NEWS.AS?", "NEWS.ASCI", false},
        {"NEWS.?", "NEWS", true},
        {"A*.TXT", "ABC.TXT", true},
        {"A*.TXT", "BBC.TXT", false},
    };
    for (const WildCase& c : cases) {
        // EXPECT lets the remaining rows run after a mismatch; the message names the failing pair.
        EXPECT_EQ(dos_wildmatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
    }
}

}  // namespace
