// The column after a run of bytes, counted from its last CR, tab or bell,
// must be the column that following the run byte by byte gives.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/column.h"

namespace {

int bytewise(int column, const std::string& s) {
    for (unsigned char c : s) column = trackcolumn(column, c);
    return column;
}

int run(int column, const std::string& s) {
    return trackcolumns(column, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(Columns, ARunEndsWhereByteByByteEnds) {
    const std::string cases[] = {
        "", "a", std::string(79, 'a'), std::string(80, 'a'), std::string(161, 'a'), "abc\r", "abc\rde",
        "\t", "ab\tcd", "\t\t\t\t\t\t\t\t\t\t\t", "x\a", "\ay", std::string(75, 'a') + "\t" + "b\r" + std::string(90, 'c'),
        "\x1b[1;31m\xdb\xdb\r", std::string("\0\x01\x02\x7f\xff", 5),
    };
    for (const std::string& s : cases) {
        for (int column : {0, 1, 2, 40, 72, 79, 80}) {
            SCOPED_TRACE(testing::Message() << "from " << column << ", " << testing::PrintToString(s));
            EXPECT_EQ(run(column, s), bytewise(column, s));
        }
    }
    // And runs of anything but line feed, form feed and backspace.
    std::mt19937 gen(11);
    const std::string alphabet = std::string("\r\t\a\x1b abcXYZ\x7f\xb0\x02", 15);
    for (int i = 0; i < 2000; i++) {
        std::string s(gen() % 300, ' ');
        for (char& c : s) c = alphabet[gen() % alphabet.size()];
        const int column = static_cast<int>(gen() % 80) + 1;
        ASSERT_EQ(run(column, s), bytewise(column, s)) << testing::PrintToString(s) << " from " << column;
    }
}

}  // namespace
