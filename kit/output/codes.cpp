// The Ctrl-A code set: each code is first read as an action, then the
// action is carried out through the character path and the terminal
// operations. Also the measuring and centring of coded text, hot-key
// strings and numbers with thousands commas.
#include <charconv>
#include <cstdint>

#include "kit/output/output.h"
#include "platform/platform.h"

// Turns a code byte into output or a change of terminal state in two stages. ctrlcode hands the
// byte and the current attribute to parsecode, which only returns a small value, and runcode then
// does the sending, waiting or counter reset that value asks for. The text helpers share the same
// character path: centerstr pads by the width vislen finds and leaves the codes to sendstr, while
// hotkeystr knows only its tilde marks. The hook may stay null, in which case the sync code does
// nothing.
void (*nodesync_hook)() = nullptr;

namespace {

enum class CodeAction : uint8_t {
    NONE,
    ATTR,          // value: the new attribute
    SKIP,          // value: columns to move right
    ERASE_EOL,
    CLEAR,
    CHAR,          // value: the byte to send
    PAUSE,
    RESET_COUNT,
    DELAY,         // value: milliseconds
    SYNC,
};

struct Code {
    CodeAction action;
    uint16_t value;
};

constexpr Code attrcode(int attr) { return {CodeAction::ATTR, static_cast<uint16_t>(attr & 0xFF)}; }

// What a code asks for, with the attribute it starts from.
Code parsecode(uint8_t code, TextAttr a) {
    // The byte itself carries the distance: 0x84 is 132, so it skips 5 columns, and 0xFF gives the
    // largest skip, 128.
    if (code >= 0x7F) return {CodeAction::SKIP, static_cast<uint16_t>(code - 127u)};
    switch (upcase(code)) {
    // Letters replace only the low three bits and so keep bold, background and blink: from 0x1F,
    // 'R' gives 0x18 | 4 = 0x1C.
    case 'K': return attrcode((a & 0xF8) | 0);
    case 'B': return attrcode((a & 0xF8) | 1);
    case 'G': return attrcode((a & 0xF8) | 2);
    case 'C': return attrcode((a & 0xF8) | 3);
    case 'R': return attrcode((a & 0xF8) | 4);
    case 'M': return attrcode((a & 0xF8) | 5);
    case 'Y': return attrcode((a & 0xF8) | 6);
    case 'W': return attrcode((a & 0xF8) | 7);
    // Digits replace only bits 4 to 6, keeping the foreground, bold and blink: from 0x1F, '1'
    // gives 0x0F | 0x40 = 0x4F.
    case '0': return attrcode((a & 0x8F) | 0x00);
    case '1': return attrcode((a & 0x8F) | 0x40);
    case '2': return attrcode((a & 0x8F) | 0x20);
    case '3': return attrcode((a & 0x8F) | 0x60);
    case '4': return attrcode((a & 0x8F) | 0x10);
    case '5': return attrcode((a & 0x8F) | 0x50);
    case '6': return attrcode((a & 0x8F) | 0x30);
    case '7': return attrcode((a & 0x8F) | 0x70);
    case 'H': return attrcode(a | 0x08);
    case 'I': return attrcode(a | 0x80);
    case 'N': return attrcode(7);
    // Resets only if bold, background or blink is set; plain red (0x04) stays red. The '_' code
    // below also lets bold pass, so 0x0C survives it.
    case '-': return (a & 0xF8) ? attrcode(7) : Code{CodeAction::NONE, 0};
    case '_': return (a & 0xF0) ? attrcode(7) : Code{CodeAction::NONE, 0};
    case 'L': return {CodeAction::CLEAR, 0};
    case '>': return {CodeAction::ERASE_EOL, 0};
    case '<': return {CodeAction::CHAR, '\b'};
    case '[': return {CodeAction::CHAR, '\r'};
    case ']': return {CodeAction::CHAR, '\n'};
    case 'A': return {CodeAction::CHAR, 0x01};
    case 'P': return {CodeAction::PAUSE, 0};
    case 'Q': return {CodeAction::RESET_COUNT, 0};
    case ',': return {CodeAction::DELAY, 100};
    case ';': return {CodeAction::DELAY, 500};
    case '.': return {CodeAction::DELAY, 2000};
    case 'S': return {CodeAction::SYNC, 0};
    default: return {CodeAction::NONE, 0};
    }
}

void runcode(Code c) {
    switch (c.action) {
    case CodeAction::NONE: break;
    case CodeAction::ATTR: setattr(static_cast<TextAttr>(c.value)); break;
    case CodeAction::SKIP:
        // cursorright sends nothing and returns false on a plain terminal, so spaces make up the
        // distance there.
        if (!cursorright(c.value))
            for (unsigned i = 0; i < c.value; i++) emitchar(' ');
        break;
    case CodeAction::ERASE_EOL:
        // A plain terminal is blanked to the screen's edge and the cursor
        // brought back.
        if (!erasetoeol()) {
            int col = plat_console_column();
            if (col < 80) {
                int n = 80 - col;
                for (int i = 0; i < n; i++) emitchar(' ');
                for (int i = 0; i < n; i++) emitchar('\b');
            }
        }
        break;
    case CodeAction::CLEAR: clearscreen(); break;
    case CodeAction::CHAR: emitchar(static_cast<uint8_t>(c.value)); break;
    case CodeAction::PAUSE: waitkey(); break;
    case CodeAction::RESET_COUNT: ctx.line_counter = 0; break;
    // The value is never 0 here, which idlewait would take as a wait for a key. A delay of 100 has
    // a budget of (100 - 10) / 55 = 1 and ends once more than one tick has passed.
    case CodeAction::DELAY: idlewait(c.value); break;
    case CodeAction::SYNC:
        if (nodesync_hook) nodesync_hook();
        break;
    }
}

}  // namespace

void ctrlcode(uint8_t code) { runcode(parsecode(code, ctx.current_attr)); }

uint16_t vislen(const char* s) {
    uint16_t n = 0;
    for (const auto* p = reinterpret_cast<const uint8_t*>(s); *p; ++p) {
        // A code pair counts as no width, even one that moves the cursor or prints; a lone prefix
        // at the end stops the count.
        if (*p == 0x01) {
            if (p[1] == 0) break;
            ++p;
            continue;
        }
        if (*p == '\r' || *p == '\n' || *p == 0x0C) continue;
        n++;
    }
    return n;
}

void centerstr(const char* s) {
    // A width of 20 gives 30 spaces; text of 80 columns or more gives none.
    int n = (80 - static_cast<int>(vislen(s))) / 2;
    for (int i = 0; i < n; i++) emitchar(' ');
    sendstr(s);
}

void hotkeystr(const char* s) {
    setattr(ctx.hotkey_text_attr);
    for (const auto* p = reinterpret_cast<const uint8_t*>(s); *p; ++p) {
        // "~Quit" shows as "(Q)uit" without ANSI; a tilde that ends the string is printed as it
        // is.
        if (*p == '~' && p[1] != 0) {
            if (!ansiterm()) emitchar('(');
            setattr(ctx.hotkey_key_attr);
            emitchar(p[1]);
            if (!ansiterm()) emitchar(')');
            setattr(ctx.hotkey_text_attr);
            ++p;
            continue;
        }
        emitchar(*p);
    }
    // Ends in the normal colour, not the one in force before the call.
    setattr(7);
}

// Fills out from the right and returns it. The caller's buffer needs up to 14 bytes: ten digits,
// three commas and the terminator.
char* commanum(uint32_t value, char* out) {
    char digits[12];
    auto res = std::to_chars(digits, digits + sizeof digits, value);
    int d = static_cast<int>(res.ptr - digits);
    // 1234567 has d = 7, so 7 + 6 / 3 = 9 characters.
    int len = d + (d - 1) / 3;
    out[len] = '\0';
    int pos = len - 1;
    int written = 0;
    for (int i = d - 1; i >= 0; i--) {
        out[pos--] = digits[i];
        // The i > 0 test keeps a comma from landing before the first digit, as in 123.
        if (++written % 3 == 0 && i > 0) out[pos--] = ',';
    }
    return out;
}
