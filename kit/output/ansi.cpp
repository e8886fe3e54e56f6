// Every terminal sequence the kit sends or reads, as tables: the named
// terminal operations, the probe and its two answers (the RIP reply and
// the cursor report), and the keys a
// terminal sends as sequences. Each operation decides ANSI or plain for
// itself; on a plain terminal it sends nothing and says so, and the caller
// falls back or stays put.
#include <charconv>
#include <cstring>
#include <string>

#include "kit/output/output.h"

namespace {

constexpr const char* FG_SEQ[8] = {"\x1b[30m", "\x1b[34m", "\x1b[32m", "\x1b[36m",
                                   "\x1b[31m", "\x1b[35m", "\x1b[33m", "\x1b[37m"};
constexpr const char* BG_SEQ[8] = {"\x1b[40m", "\x1b[44m", "\x1b[42m", "\x1b[46m",
                                   "\x1b[41m", "\x1b[45m", "\x1b[43m", "\x1b[47m"};

// A terminal that shows the queries raw leaves up to ten visible bytes on
// the line: twelve blanks cover them and a glyph for each ESC.
constexpr const char* PROBE = "\r\x1b[!_\x1b[0t_\x1b[6n\r            \r";

constexpr const char* RIP_REPLY = "RIPSCRIP";
static_assert(std::char_traits<char>::length("RIPSCRIP") == RIP_REPLY_LEN);
constexpr int RIP_VERSION_DIGITS = 6;

constexpr uint8_t ESC = 0x1B;
constexpr uint8_t CSI_SECOND = '[';          // ESC [ opens a control sequence
constexpr uint8_t CURSOR_REPORT_FINAL = 'R';

struct KeyRow {
    const char* bytes;
    TermKey key;
};

// The keys a caller's terminal sends that the kit reads as keys.
constexpr KeyRow KEYS[] = {
    {"\x1b[C", TERMKEY_RIGHT},
    {"\x1b[D", TERMKEY_LEFT},
};

// A control sequence's parameter bytes, as the kit reads them.
bool parameterbyte(uint8_t key) { return asciidigit(key) || key == ';'; }

void release(ReleasedKeys& out, uint8_t key) {
    if (out.n < static_cast<int>(sizeof out.key)) out.key[out.n++] = key;
}

void ripstep(RipReply& r, uint8_t key, ReleasedKeys& out);

// Held bytes that turned out to be no part of the reply: the first is a
// key, and the rest is read again, as the reply may start inside it. At
// most the held bytes and the key go, so out never fills.
void riprelease(RipReply& r, uint8_t key, ReleasedKeys& out) {
    const int held = r.matched;
    r.matched = 0;
    if (held == 0) {
        release(out, key);
        return;
    }
    release(out, static_cast<uint8_t>(RIP_REPLY[0]));
    for (int i = 1; i < held; i++) ripstep(r, static_cast<uint8_t>(RIP_REPLY[i]), out);
    ripstep(r, key, out);
}

void ripstep(RipReply& r, uint8_t key, ReleasedKeys& out) {
    if (r.rip && r.tail >= 0) {
        if (asciidigit(key) && r.tail < RIP_VERSION_DIGITS) {
            r.tail++;
            return;
        }
        r.tail = -1;
        if (key == '\r') return;
    }
    if (key == static_cast<uint8_t>(RIP_REPLY[r.matched])) {
        if (++r.matched == RIP_REPLY_LEN) {
            r.rip = true;
            r.matched = 0;
            r.tail = 0;
        }
        return;
    }
    riprelease(r, key, out);
}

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

RipReply ripreply() {
    RipReply r{};
    r.tail = -1;
    return r;
}

void ripreplykey(RipReply& r, uint8_t key, ReleasedKeys& out) {
    out.n = 0;
    ripstep(r, key, out);
}

void ripreplyrelease(RipReply& r, ReleasedKeys& out) {
    out.n = 0;
    for (int i = 0; i < r.matched; i++) release(out, static_cast<uint8_t>(RIP_REPLY[i]));
    r.matched = 0;
    r.tail = -1;
}

bool cursorreportkey(CursorReport& r, uint8_t key) {
    if (r.len == 0) {
        if (key != ESC) return false;
    } else if (r.len == 1) {
        if (key != CSI_SECOND) return false;
    } else if (key == CURSOR_REPORT_FINAL) {
        r.len = 0;
        r.complete = true;
        return true;
    } else if (!parameterbyte(key) || r.len >= CURSOR_REPORT_MAX) {
        return false;
    }
    r.held[r.len++] = key;
    return true;
}

KeySequence keysequence() {
    KeySequence s{};
    s.held[s.len++] = ESC;
    return s;
}

KeySeqStep keysequencekey(KeySequence& s, uint8_t key, TermKey* found) {
    *found = TERMKEY_NONE;
    if (!s.parameters && s.len < KEY_SEQUENCE_MAX) {
        bool prefix = false;
        for (const KeyRow& k : KEYS) {
            if (std::strncmp(k.bytes, reinterpret_cast<const char*>(s.held), s.len) != 0) continue;
            if (k.bytes[s.len] == '\0' || static_cast<uint8_t>(k.bytes[s.len]) != key) continue;
            if (k.bytes[s.len + 1] == '\0') {
                *found = k.key;
                return KEYSEQ_KEY;
            }
            prefix = true;
        }
        if (prefix) {
            s.held[s.len++] = key;
            return KEYSEQ_MORE;
        }
    }
    // No key of the table: a control sequence runs through its parameters
    // to a final letter; anything else ends it as no part of it.
    if (s.len < 2 || s.held[1] != CSI_SECOND) return KEYSEQ_NOT;
    if (parameterbyte(key)) {
        s.parameters = true;
        return KEYSEQ_MORE;
    }
    return asciiletter(key) ? KEYSEQ_SKIPPED : KEYSEQ_NOT;
}
