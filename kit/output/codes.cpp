// The Ctrl-A code set as one table: each code is first read as an action,
// then the action is carried out through the character path and the
// terminal operations; the table also says which codes a caller may type
// (the line editor's filter asks it). Also the measuring and centring of
// coded text, hot-key strings and numbers with thousands commas.
#include <array>
#include <charconv>
#include <cstdint>
#include <iterator>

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
    NORMAL_IF,     // normal when the attribute has any of the mask's bits
};

struct Code {
    CodeAction action;
    uint16_t value;
};

// Every Ctrl-A code by its letter (the lower-case letter means the same).
// An ATTR code builds on the current attribute: (current & mask) | value.
// A caller may type only what colours or paces the text; stripcodes drops
// the rest from what a caller types.
struct CtrlCode {
    char letter;
    CodeAction action;
    uint8_t mask;
    uint16_t value;
    bool typed;
};

constexpr uint8_t KEEP_BACKGROUND = static_cast<uint8_t>(~ATTR_FOREGROUND_BITS);
constexpr uint8_t KEEP_FOREGROUND = static_cast<uint8_t>(~ATTR_BACKGROUND_BITS);
constexpr uint8_t KEEP_ALL = 0xFF;

constexpr CtrlCode CODES[] = {
    {'K', CodeAction::ATTR, KEEP_BACKGROUND, 0, true},
    {'B', CodeAction::ATTR, KEEP_BACKGROUND, 1, true},
    {'G', CodeAction::ATTR, KEEP_BACKGROUND, 2, true},
    {'C', CodeAction::ATTR, KEEP_BACKGROUND, 3, true},
    {'R', CodeAction::ATTR, KEEP_BACKGROUND, 4, true},
    {'M', CodeAction::ATTR, KEEP_BACKGROUND, 5, true},
    {'Y', CodeAction::ATTR, KEEP_BACKGROUND, 6, true},
    {'W', CodeAction::ATTR, KEEP_BACKGROUND, 7, true},
    {'0', CodeAction::ATTR, KEEP_FOREGROUND, 0x00, true},
    {'1', CodeAction::ATTR, KEEP_FOREGROUND, 0x40, true},
    {'2', CodeAction::ATTR, KEEP_FOREGROUND, 0x20, true},
    {'3', CodeAction::ATTR, KEEP_FOREGROUND, 0x60, true},
    {'4', CodeAction::ATTR, KEEP_FOREGROUND, 0x10, true},
    {'5', CodeAction::ATTR, KEEP_FOREGROUND, 0x50, true},
    {'6', CodeAction::ATTR, KEEP_FOREGROUND, 0x30, true},
    {'7', CodeAction::ATTR, KEEP_FOREGROUND, 0x70, true},
    {'H', CodeAction::ATTR, KEEP_ALL, ATTR_BRIGHT, true},
    {'I', CodeAction::ATTR, KEEP_ALL, ATTR_BLINK, true},
    {'N', CodeAction::ATTR, 0, ATTR_NORMAL, true},
    {'-', CodeAction::NORMAL_IF, ATTR_BLINK | ATTR_BACKGROUND_BITS | ATTR_BRIGHT, 0, true},
    {'_', CodeAction::NORMAL_IF, ATTR_BLINK | ATTR_BACKGROUND_BITS, 0, true},
    {'L', CodeAction::CLEAR, 0, 0, true},
    {'>', CodeAction::ERASE_EOL, 0, 0, false},
    {'<', CodeAction::CHAR, 0, '\b', false},
    {'[', CodeAction::CHAR, 0, '\r', false},
    {']', CodeAction::CHAR, 0, '\n', false},
    {'A', CodeAction::CHAR, 0, 0x01, false},
    {'P', CodeAction::PAUSE, 0, 0, true},
    {'Q', CodeAction::RESET_COUNT, 0, 0, true},
    {',', CodeAction::DELAY, 0, 100, false},
    {';', CodeAction::DELAY, 0, 500, false},
    {'.', CodeAction::DELAY, 0, 2000, false},
    {'S', CodeAction::SYNC, 0, 0, false},
};

// The letters index the table directly; codes from 0x7F up move right.
constexpr int CODE_LETTERS = 0x7F;

constexpr bool wellformed() {
    for (const CtrlCode& c : CODES) {
        const auto l = static_cast<unsigned char>(c.letter);
        if (l == 0 || l >= CODE_LETTERS || upcase(c.letter) != c.letter) return false;
        for (const CtrlCode& d : CODES)
            if (&d != &c && d.letter == c.letter) return false;
    }
    return true;
}
static_assert(wellformed(), "each Ctrl-A letter once, upper case, below 0x7F");

constexpr std::array<int8_t, CODE_LETTERS> CODE_INDEX = [] {
    std::array<int8_t, CODE_LETTERS> t{};
    for (auto& i : t) i = -1;
    for (size_t i = 0; i < std::size(CODES); i++)
        t[static_cast<unsigned char>(CODES[i].letter)] = static_cast<int8_t>(i);
    return t;
}();
static_assert(std::size(CODES) < 128, "the index holds table positions as int8_t");

const CtrlCode* findcode(uint8_t code) {
    const uint8_t up = upcase(code);
    if (up >= CODE_LETTERS || CODE_INDEX[up] < 0) return nullptr;
    return &CODES[CODE_INDEX[up]];
}

// What a code asks for, with the attribute it starts from.
Code parsecode(uint8_t code, TextAttr a) {
    if (code >= CODE_LETTERS) return {CodeAction::SKIP, static_cast<uint16_t>(code - 127u)};
    const CtrlCode* c = findcode(code);
    if (c == nullptr) return {CodeAction::NONE, 0};
    switch (c->action) {
    case CodeAction::ATTR: return {CodeAction::ATTR, static_cast<uint16_t>(((a & c->mask) | c->value) & 0xFF)};
    case CodeAction::NORMAL_IF:
        return (a & c->mask) ? Code{CodeAction::ATTR, ATTR_NORMAL} : Code{CodeAction::NONE, 0};
    default: return {c->action, c->value};
    }
}

void runcode(Code c) {
    switch (c.action) {
    case CodeAction::NONE: break;
    case CodeAction::ATTR: setattr(static_cast<TextAttr>(c.value)); break;
    case CodeAction::SKIP:
        if (!cursorright(c.value))
            for (unsigned i = 0; i < c.value; i++) emitchar(' ');
        break;
    case CodeAction::ERASE_EOL:
        // A plain terminal is blanked to the screen's edge and the cursor
        // brought back.
        if (!erasetoeol()) {
            int col = plat_console_column();
            if (col < SCREEN_COLUMNS) {
                int n = SCREEN_COLUMNS - col;
                for (int i = 0; i < n; i++) emitchar(' ');
                for (int i = 0; i < n; i++) emitchar('\b');
            }
        }
        break;
    case CodeAction::CLEAR: clearscreen(); break;
    case CodeAction::CHAR: emitchar(static_cast<uint8_t>(c.value)); break;
    case CodeAction::PAUSE: waitkey(); break;
    case CodeAction::RESET_COUNT: ctx.line_counter = 0; break;
    case CodeAction::DELAY: idlewait(c.value); break;
    case CodeAction::SYNC:
        if (nodesync_hook) nodesync_hook();
        break;
    case CodeAction::NORMAL_IF: break;   // settled by parsecode
    }
}

}  // namespace

bool callermaytype(uint8_t code) {
    const CtrlCode* c = findcode(code);
    return c != nullptr && c->typed;
}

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
    int n = (SCREEN_COLUMNS - static_cast<int>(vislen(s))) / 2;
    for (int i = 0; i < n; i++) emitchar(' ');
    sendstr(s);
}

void hotkeystr(const char* s) {
    setattr(ctx.hotkey_text_attr);
    for (const auto* p = reinterpret_cast<const uint8_t*>(s); *p; ++p) {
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
    setattr(ATTR_NORMAL);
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
