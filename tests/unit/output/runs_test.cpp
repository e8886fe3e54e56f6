// sendstr hands runs of plain bytes to the queue and the line capture as a
// block. Whatever the text, the caller, the line accounting, the capture,
// the pauses and the abort must come out as they do byte by byte.
#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/output/fixture.h"

namespace {

// sendstr as it was, one emitchar a byte: the reference.
void bytewise(const char* s) {
    // Bytes are read unsigned so that those from 0x80 up reach emitchar as positive values.
    const auto* p = reinterpret_cast<const uint8_t*>(s);
    while (*p) {
        // The flag is looked at before every byte, because a Ctrl-C at a pause inside emitchar
        // must stop the rest of the string.
        if (ctx.abort_flag) return;
        if (*p == 0x01) {
            uint8_t code = p[1];
            // A 0x01 as the last byte has no code after it. Returning here keeps the step of two
            // from passing the terminating NUL.
            if (code == 0) return;
            ctrlcode(code);
            // Code Z ends the string: whatever follows it is not sent.
            if (code == 'Z') return;
            p += 2;
            continue;
        }
        emitchar(*p++);
    }
}

struct Snapshot {
    std::string out;
    int line_counter, at_top, capture_len, start_attr, abort, column, attr;
    std::string capture;   // the whole buffer, the stale part too
    size_t keys_left;
};

Snapshot snap() {
    // The initialisers follow the order of Snapshot's fields, several of which are neighbouring
    // ints, so a swap would compile unnoticed.
    return Snapshot{fake::take_output(),
                    ctx.line_counter,
                    ctx.at_top_of_screen,
                    ctx.line_capture_len,
                    ctx.line_start_attr,
                    ctx.abort_flag,
                    plat_console_column(),
                    ctx.current_attr,
                    std::string(reinterpret_cast<const char*>(ctx.line_capture), LINE_CAPTURE_SIZE),
                    fake::st.keys.size()};
}

struct Case {
    const char* what;
    std::string text;
    bool ansi;
    int rows;
    int line_counter;   // at the start
    std::string keys;   // for the pauses
};

TEST_F(OutputTest, PlainRunsComeOutAsByteByByte) {
    std::string art;
    for (int i = 0; i < 30; i++) art += "\x1b[1;3" + std::to_string(i % 7) + "m\xdb\xb2\xb1 line " + std::to_string(i) + "\r\n";
    std::string controls;
    for (int c = 2; c < 0x20; c++) controls += static_cast<char>(c);
    // A stop byte, or a tab or bell that is none, at every place of a
    // sixteen-byte step.
    std::string places;
    for (int k = 0; k < 36; k++) places += std::string(static_cast<size_t>(k), static_cast<char>('a' + k % 26)) + "\n\t\b\a"[k % 4];
    const Case cases[] = {
        {"a line longer than the capture, twice over", std::string(1300, 'x') + "\r\nnext", true, 0, 0, ""},
        {"a line of exactly the capture's size", std::string(LINE_CAPTURE_SIZE, 'y') + "z", true, 0, 0, ""},
        {"ANSI art paged on 24 rows", art, true, 24, 0, "  "},
        {"a pause due before the first byte", "abc\r\ndef", true, 24, 23, " "},
        {"Ctrl-C at that pause stops the string", "abc\r\ndef", true, 24, 23, "\x03"},
        {"backspaces, form feeds and line feeds between runs",
         "ab\b\b\bcd\r\n\r\n\r\nef\x0cgh\b\x0c\x0c", true, 24, 0, " "},
        {"every control byte, column on a plain terminal", controls + "\t\a\ttail\r" + std::string(170, 'c'), false, 0, 0, ""},
        {"a tab and a bell last in a run", std::string(77, 'd') + "\t" + std::string(5, 'e') + "\a", false, 0, 0, ""},
        {"codes between runs", coded("one^AHtwo^Arthree^A<four^A]five^A>six"), true, 0, 0, ""},
        {"codes on a plain terminal", coded("one^A[two^A>three") + std::string(100, 'f'), false, 0, 0, ""},
        {"stops at every place of a block", places, false, 0, 0, ""},
        {"high bytes", "\x80\xff\xfe\x1b[0m\x7f" + std::string(200, '\xb0'), true, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Snapshot got[2];
        for (int blocks = 0; blocks < 2; blocks++) {
            prepare();
            if (!c.ansi) plain();
            ctx.screen_rows = static_cast<uint8_t>(c.rows);
            ctx.line_counter = static_cast<uint8_t>(c.line_counter);
            fake::type(c.keys);
            if (blocks) sendstr(c.text.c_str());
            else bytewise(c.text.c_str());
            got[blocks] = snap();
        }
        const Snapshot& want = got[0];
        const Snapshot& have = got[1];
        EXPECT_EQ(have.out, want.out);
        EXPECT_EQ(have.line_counter, want.line_counter);
        EXPECT_EQ(have.at_top, want.at_top);
        EXPECT_EQ(have.capture_len, want.capture_len);
        EXPECT_EQ(have.capture, want.capture);
        EXPECT_EQ(have.start_attr, want.start_attr);
        EXPECT_EQ(have.abort, want.abort);
        EXPECT_EQ(have.column, want.column);
        EXPECT_EQ(have.attr, want.attr);
        EXPECT_EQ(have.keys_left, want.keys_left);
    }
}

}  // namespace
