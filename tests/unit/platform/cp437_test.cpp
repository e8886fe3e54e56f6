// CP437 and UTF-8: the table against the C library's own conversion, the
// output translation with escape sequences cut anywhere between calls, and
// the decoding of what a UTF-8 terminal types.
#include <gtest/gtest.h>

#include <iconv.h>

#include <string>
#include <vector>

#include "platform/cp437.h"

namespace {

// Gives the C library's UTF-8 form of one CP437 byte. On failure it returns a readable phrase that
// no converted character can equal, so the comparison fails and shows the reason.
std::string libcutf8(uint8_t ch) {
    iconv_t cd = iconv_open("UTF-8", "CP437");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "(no CP437 conversion)";
    char in[1] = {static_cast<char>(ch)};
    char out[8];
    char* ip = in;
    char* op = out;
    size_t il = 1, ol = sizeof out;
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return "(not converted)";
    // iconv moves op past what it wrote, so op - out is the length of the form; nothing terminates
    // the buffer.
    return std::string(out, static_cast<size_t>(op - out));
}

// Checks both directions for each byte: 0xDB becomes E2 96 88, and utf8key must take all three
// bytes and give 0xDB back.
TEST(Cp437, EveryUpperByteIsTheCLibrarysCharacterAndComesBack) {
    for (int b = 0x80; b <= 0xFF; ++b) {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << b);
        uint8_t form[3];
        const size_t len = cp437utf8(static_cast<uint8_t>(b), form);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(form), len), libcutf8(static_cast<uint8_t>(b)));
        int key = 0;
        EXPECT_EQ(utf8key(form, len, &key), len);
        EXPECT_EQ(key, b);
    }
}

// utf8out gets one byte at a time and keeps its place in an escape sequence between calls. That
// place also carries over from one case to the next, so each case has to end outside a sequence.
std::string translate(const std::vector<std::string>& calls) {
    std::string o;
    for (const std::string& piece : calls)
        for (unsigned char c : piece) {
            uint8_t form[3];
            o.append(reinterpret_cast<char*>(form), utf8out(c, form));
        }
    return o;
}

TEST(Cp437, OutputTranslatesTextAndLeavesEscapeSequences) {
    struct Case {
        const char* what;
        std::vector<std::string> calls;
        std::string want;
    };
    // Some literals are split, as in "\x1b" "7", because a hex escape swallows every hex digit
    // that follows. In "a byte inside a sequence ends it", 0xDB breaks off ESC [ 1 and is
    // translated, and the 5 after it is plain text.
    const Case cases[] = {
        {"ASCII and controls", {std::string("a\r\n\a\b\f\x7f\0", 8)}, std::string("a\r\n\a\b\f\x7f\0", 8)},
        {"blocks and boxes", {"\xdb\xb0\xb1\xb2\xc9\xcd\xbb"}, "█░▒▓╔═╗"},
        {"a colour then a block", {"\x1b[1;33m\xdb"}, "\x1b[1;33m█"},
        {"a sequence cut between calls", {"\x1b", "[1;3", "1m\xdc", "\xdf"}, "\x1b[1;31m▄▀"},
        {"ESC and one byte, then text", {"\x1b" "7\xb0"}, "\x1b" "7░"},
        {"the RIP query", {"\r\x1b[!_\x1b[0t_\r"}, "\r\x1b[!_\x1b[0t_\r"},
        {"a byte after ESC is text", {"\x1b\xdb"}, "\x1b█"},
        {"a byte inside a sequence ends it", {"\x1b[1\xdb" "5"}, "\x1b[1█5"},
        {"ESC again starts anew", {"\x1b\x1b[0m\xdb"}, "\x1b\x1b[0m█"},
        {"CAN cancels a sequence", {"\x1b[1\x18\xb0"}, "\x1b[1\x18░"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(translate(c.calls), c.want);
    }
}

TEST(Cp437, TypedUtf8BecomesItsCp437ByteOrIsDropped) {
    struct Case {
        const char* what;
        std::string bytes;
        size_t used;   // 0: wait for more
        int key;
    };
    // C3 A9 is U+00E9, which CP437 has at 0x82. A well-formed character without a CP437 byte is
    // dropped whole, while a malformed one loses only its first byte: C0 80 uses 1, and the 80 is
    // left to be judged by itself.
    const Case cases[] = {
        {"ASCII", "q\xc3", 1, 'q'},
        {"escape stays itself", "\x1b[A", 1, 0x1b},
        {"two bytes", "\xc3\xa9x", 2, 0x82},
        {"three bytes", "\xe2\x96\x88", 3, 0xDB},
        {"no-break space", "\xc2\xa0", 2, 0xFF},
        {"a character CP437 lacks", "\xe2\x82\xac", 3, -1},
        {"a DOS control picture stays no control byte", "\xe2\x98\xba", 3, -1},
        {"four bytes", "\xf0\x9f\x98\x80", 4, -1},
        {"cut after one of two", "\xc3", 0, -1},
        {"cut after two of three", "\xe2\x96", 0, -1},
        {"stray continuation byte", "\xa9q", 1, -1},
        {"lead byte without its continuation", "\xe2q", 1, -1},
        {"overlong NUL", "\xc0\x80", 1, -1},
        {"overlong three-byte form", "\xe0\x83\x87", 1, -1},
        {"surrogate", "\xed\xa0\x80", 1, -1},
        {"past U+10FFFF", "\xf4\x90\x80\x80", 1, -1},
        {"no lead byte at all", "\xff", 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 1234 is neither a byte nor -1, so the check below shows that key is written in every
        // case, even when more bytes are awaited.
        int key = 1234;
        EXPECT_EQ(utf8key(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &key), c.used);
        EXPECT_EQ(key, c.key);
    }
}

}  // namespace
