/*
 * Turns a byte stream into a grid of cells that tests can query, with libvterm as the terminal.
 * Both feeds go through write, which hands libvterm UTF-8 either way and adds a cursor home after
 * a clear screen. The progress of that match and the terminal's state outlive a call, so a stream
 * may be fed in pieces. Row texts, searches and dumps are built from cell; rows and columns count
 * from 0.
 */
#include "tests/e2e/vscreen.h"

#include <vterm.h>

#include <cstdio>
#include <stdexcept>
#include <utility>

#include "platform/cp437.h"

namespace e2e {

namespace {

// The default test goes first because libvterm flags defaults beside the colour's kind. An RGB
// colour has no ANSI number and gives -1.
int colourof(const VTermColor& c, bool fg) {
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return fg ? WHITE : BLACK;
    if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
    return -1;
}

}  // namespace

// The same table the door sends from, checked against the C library.
char32_t cp437(unsigned char c) { return c < 0x80 ? c : ::CP437_HIGH[c - 0x80]; }

std::string utf8(char32_t c) {
    std::string o;
    if (c < 0x80) {
        o += static_cast<char>(c);
    } else if (c < 0x800) {
        o += static_cast<char>(0xC0 | (c >> 6));
        o += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // For U+2554 the top bits give E2, the middle six (0x15) 95 and the low six (0x14) 94.
        o += static_cast<char>(0xE0 | (c >> 12));
        o += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        o += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        o += static_cast<char>(0xF0 | (c >> 18));
        o += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        o += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        o += static_cast<char>(0x80 | (c & 0x3F));
    }
    return o;
}

Screen::Screen(int rows, int cols) : rows_(rows), cols_(cols) {
    vt_ = vterm_new(rows, cols);
    if (!vt_) throw std::runtime_error("vterm_new");
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
}

Screen::~Screen() { vterm_free(vt_); }

void Screen::feed(std::string_view bytes) { write(bytes, true); }
void Screen::feed_utf8(std::string_view bytes) { write(bytes, false); }

void Screen::write(std::string_view bytes, bool cp437_bytes) {
    std::string o;
    o.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        o += c < 0x80 || !cp437_bytes ? std::string(1, static_cast<char>(c)) : utf8(cp437(c));
        // ESC [ 2 J: BBS terminals put the cursor home as well.
        static constexpr char seq[] = "\x1b[2J";
        if (c == static_cast<unsigned char>(seq[esc_state_])) {
            if (++esc_state_ == 4) {
                o += "\x1b[H";
                esc_state_ = 0;
            }
        } else {
            // A mismatched ESC starts a new match, so ESC ESC [ 2 J still gets its home.
            esc_state_ = c == 0x1b ? 1 : 0;
        }
    }
    vterm_input_write(vt_, o.data(), o.size());
}

Cell Screen::cell(int row, int col) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
    Cell out;
    // A cell never written holds 0; as a space it equals a written blank.
    out.ch = c.chars[0] ? c.chars[0] : U' ';
    out.fg = colourof(c.fg, true);
    out.bg = colourof(c.bg, false);
    out.bold = c.attrs.bold;
    out.blink = c.attrs.blink;
    if (c.attrs.reverse) std::swap(out.fg, out.bg);
    return out;
}

std::string Screen::text(int row) const {
    std::string o;
    size_t keep = 0;
    for (int col = 0; col < cols_; ++col) {
        char32_t ch = cell(row, col).ch;
        o += utf8(ch);
        // keep is the byte length up to the last visible cell; a no-break space counts as blank.
        if (ch != U' ' && ch != 0xA0) keep = o.size();
    }
    o.resize(keep);
    return o;
}

// text drops trailing blanks, so an s ending in a space matches only when something visible
// follows it.
int Screen::find(std::string_view s) const {
    for (int r = 0; r < rows_; ++r)
        if (text(r).find(s) != std::string::npos) return r;
    return -1;
}

int Screen::column(int row, std::string_view s) const {
    // Columns count cells, not UTF-8 bytes; the searched text is ASCII.
    std::string ascii;
    for (int col = 0; col < cols_; ++col) {
        char32_t ch = cell(row, col).ch;
        ascii += ch < 0x80 ? static_cast<char>(ch) : '?';
    }
    size_t at = ascii.find(s);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int Screen::cursor_row() const {
    VTermPos p;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return p.row;
}

int Screen::cursor_col() const {
    VTermPos p;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return p.col;
}

std::string Screen::dump() const {
    std::string o;
    for (int r = 0; r < rows_; ++r) {
        char b[16];
        std::snprintf(b, sizeof b, "%2d|", r);
        o += b + text(r) + "\n";
    }
    return o;
}

}  // namespace e2e
