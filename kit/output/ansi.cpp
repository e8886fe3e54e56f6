// The named terminal operations and the ANSI sequences they send (the RIP
// query is display.cpp's, the cursor keys the line editor's). Each decides
// ANSI or plain for itself; on a plain terminal it sends nothing and says
// so, and the caller falls back or stays put.
#include <charconv>
#include <cstring>

#include "kit/output/output.h"

namespace {

constexpr const char* FG_SEQ[8] = {"\x1b[30m", "\x1b[34m", "\x1b[32m", "\x1b[36m",
                                   "\x1b[31m", "\x1b[35m", "\x1b[33m", "\x1b[37m"};
constexpr const char* BG_SEQ[8] = {"\x1b[40m", "\x1b[44m", "\x1b[42m", "\x1b[46m",
                                   "\x1b[41m", "\x1b[45m", "\x1b[43m", "\x1b[47m"};

// A terminal that shows the queries raw leaves up to ten visible bytes on
// the line: twelve blanks cover them and a glyph for each ESC.
constexpr const char* PROBE = "\r\x1b[!_\x1b[0t_\x1b[6n\r            \r";

bool sequence(const char* s) {
    if (!ansiterm()) return false;
    sendstr(s);
    return true;
}

// ESC [ n and the final byte, the count written as printf's %d writes it.
bool counted(int n, char final) {
    if (!ansiterm()) return false;
    char seq[16] = "\x1b[";
    const auto r = std::to_chars(seq + 2, seq + sizeof seq - 2, n);
    r.ptr[0] = final;
    r.ptr[1] = '\0';
    sendstr(seq);
    return true;
}

}  // namespace

bool ansiterm() { return (ctx.term_flags & TERM_ANSI) != 0; }

bool cursorleft(int n) { return counted(n, 'D'); }
bool cursorright(int n) { return counted(n, 'C'); }
bool stepleft() { return sequence("\x1b[D"); }
bool stepright() { return sequence("\x1b[C"); }
bool erasetoeol() { return sequence("\x1b[K"); }
bool savecursor() { return sequence("\x1b[s"); }
bool restorecursor() { return sequence("\x1b[u"); }
bool clearhome() {
    // Terminals that follow the ANSI standard leave the cursor where it was
    // on a clear; the home sequence puts the next text at the top.
    return sequence("\x1b[2J\x1b[H");
}

void colournormal() { sequence("\x1b[0m"); }

void colourchange(TextAttr from, TextAttr to) {
    if ((to & 0x80) && !(from & 0x80)) sequence("\x1b[5m");
    if ((to & 0x08) && !(from & 0x08)) sequence("\x1b[1m");
    if ((to & 0x07) != (from & 0x07)) sequence(FG_SEQ[to & 0x07]);
    if ((to & 0x70) != (from & 0x70)) sequence(BG_SEQ[(to >> 4) & 0x07]);
}

void sendprobe() { sendstr(PROBE); }

bool cursorreportkey(CursorReport& r, uint8_t key) {
    if (r.len == 0) {
        if (key != 0x1B) return false;
    } else if (r.len == 1) {
        if (key != '[') return false;
    } else if (key == 'R') {
        r.len = 0;
        r.complete = true;
        return true;
    } else if (!(asciidigit(key) || key == ';') || r.len >= CURSOR_REPORT_MAX) {
        return false;
    }
    r.held[r.len++] = key;
    return true;
}
