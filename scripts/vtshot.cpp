// Snapshots of a caller's screen, for the README picture: feeds a captured
// door output into the end-to-end tests' terminal (libvterm, 80x24) and,
// right after each given text (each searched for after the one before),
// writes the screen as it stands then as one plain ANSI picture (CP437
// glyphs, cursor-addressed rows) that ansilove can draw. Screens are
// stacked top to bottom with a blank row between.
//
//   vtshot CAPTURE TEXT... > screens.ans
#include "tests/e2e/vscreen.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

unsigned char tocp437(char32_t ch) {
    if (ch < 0x80) return static_cast<unsigned char>(ch);
    for (int b = 0x80; b < 0x100; ++b)
        if (e2e::cp437(static_cast<unsigned char>(b)) == ch) return static_cast<unsigned char>(b);
    return '?';
}

// Rows from `top` (1-based) on; returns the next free row.
int drawscreen(const e2e::Screen& s, int top, std::string& out) {
    int last = -1;   // the lowest row showing anything
    for (int r = 0; r < s.rows(); ++r)
        for (int c = 0; c < s.cols(); ++c) {
            e2e::Cell cell = s.cell(r, c);
            if ((cell.ch != U' ' && cell.ch != 0xA0) || cell.bg != e2e::BLACK) last = r;
        }
    char seq[48];
    for (int r = 0; r <= last; ++r) {
        std::snprintf(seq, sizeof seq, "\x1b[0m\x1b[%d;1H", top + r);
        out += seq;
        e2e::Cell prev{};
        bool first = true;
        for (int c = 0; c < s.cols(); ++c) {
            e2e::Cell cell = s.cell(r, c);
            int fg = cell.fg < 0 ? e2e::WHITE : cell.fg;
            int bg = cell.bg < 0 ? e2e::BLACK : cell.bg;
            bool bold = cell.bold || fg >= 8;
            fg &= 7;
            bg &= 7;
            if (first || fg != prev.fg || bg != prev.bg || bold != prev.bold) {
                std::snprintf(seq, sizeof seq, "\x1b[0;%s3%d;4%dm", bold ? "1;" : "", fg, bg);
                out += seq;
                prev.fg = fg;
                prev.bg = bg;
                prev.bold = bold;
                first = false;
            }
            out += static_cast<char>(tocp437(cell.ch));
        }
    }
    return top + last + 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: vtshot CAPTURE TEXT...\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "vtshot: can't read %s\n", argv[1]);
        return 1;
    }
    e2e::Screen screen(24, 80);
    std::string out;
    size_t fed = 0;
    int top = 1;
    for (int i = 2; i < argc; ++i) {
        std::string_view text = argv[i];
        size_t at = bytes.find(text, fed);
        if (at == std::string::npos) {
            std::fprintf(stderr, "vtshot: \"%s\" is not in the rest of the capture\n", argv[i]);
            return 1;
        }
        at += text.size();
        screen.feed(std::string_view(bytes).substr(fed, at - fed));
        fed = at;
        top = drawscreen(screen, top, out);
    }
    out += "\x1b[0m";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
