// What a caller's terminal shows: a libvterm screen that takes the door's
// byte stream the way a BBS terminal does (CP437 glyphs, and a clear screen
// that also homes the cursor, as ANSI.SYS-style terminals do).
#pragma once

#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace e2e {

// Colours in ANSI order: 0 black, 1 red, 2 green, 3 yellow, 4 blue,
// 5 magenta, 6 cyan, 7 white.
enum AnsiColour { BLACK, RED, GREEN, YELLOW, BLUE, MAGENTA, CYAN, WHITE };

struct Cell {
    char32_t ch = U' ';
    int fg = WHITE;
    int bg = BLACK;
    bool bold = false;
    bool blink = false;
    bool operator==(const Cell&) const = default;
};

class Screen {
public:
    explicit Screen(int rows = 25, int cols = 80);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    void feed(std::string_view bytes);
    // The bytes of a door that sends UTF-8 itself, passed on as they are.
    void feed_utf8(std::string_view bytes);
    Cell cell(int row, int col) const;
    // The row's characters as UTF-8, trailing blanks removed.
    std::string text(int row) const;
    // First row whose text contains s, or -1.
    int find(std::string_view s) const;
    // Column of s in row, or -1.
    int column(int row, std::string_view s) const;
    int cursor_row() const;
    int cursor_col() const;
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    // Every row, for failure messages.
    std::string dump() const;

private:
    VTerm* vt_;
    VTermScreen* screen_;
    int rows_, cols_;
    int esc_state_ = 0;   // progress through ESC [ 2 J
    void write(std::string_view bytes, bool cp437_bytes);
};

// The Unicode glyph of a CP437 byte.
char32_t cp437(unsigned char c);
std::string utf8(char32_t c);

}  // namespace e2e
