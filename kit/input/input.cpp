// Key reading: the key-ahead ring, local cursor keys, the hot-key pop-ups,
// the inactivity bells and limit; choice and number input.
#include "kit/input/input.h"

#include <cstring>

#include "kit/output/output.h"
#include "platform/platform.h"

void (*hook_sendnodemsg)(int) = nullptr;
void (*hook_listnodes)(int) = nullptr;

namespace {

// Local cursor and editing keys, by PC scan code, as the editor's keys.
uint8_t extendedkey(uint8_t scan) {
    switch (scan) {
    case 0x47: return EDKEY_HOME;    // Home
    case 0x48: return LOCALKEY_UP;   // Up
    case 0x4B: return EDKEY_LEFT;    // Left
    case 0x4D: return EDKEY_RIGHT;   // Right
    case 0x4F: return EDKEY_END;     // End
    case 0x50: return KEY_ENTER;     // Down
    case 0x52: return EDKEY_INSERT;  // Ins
    case 0x53: return KEY_DELETE;    // Del
    default: return 0;
    }
}

bool isprintascii(uint8_t k) { return k >= 0x20 && k <= 0x7E; }

// A number being typed: its value and how many digits show.
struct NumberEntry {
    int value;
    int digits;
};

enum class NumberKey : uint8_t { OTHER, TAKEN, COMPLETE };

// Backspace and the digits of a number of at most max. A digit that would
// pass max, or a leading 0, is taken and ignored; COMPLETE once no further
// digit could fit.
NumberKey numberkey(NumberEntry& n, uint8_t key, int max) {
    if (key == KEY_BACKSPACE && n.digits > 0) {
        sendstr(ERASE_STEP);
        n.value /= 10;
        n.digits--;
        return NumberKey::TAKEN;
    }
    if (!asciidigit(key)) return NumberKey::OTHER;
    const int candidate = n.value * 10 + (key - '0');
    if (candidate > max || (key == '0' && n.digits == 0)) return NumberKey::TAKEN;
    n.value = candidate;
    n.digits++;
    emitchar(key);
    return n.value * 10 > max ? NumberKey::COMPLETE : NumberKey::TAKEN;
}

// The first second at which a pass of readkey can act without a key: the
// bells, the inactivity limit or the end of the caller's time.
int64_t nextdeadline(int64_t start, bool warned) {
    int64_t at = start + ctx.inactivity_timeout;
    if (!warned && start + ctx.inactivity_warning < at) at = start + ctx.inactivity_warning;
    int64_t timeup;
    if (timeupat(&timeup) && timeup < at) at = timeup;
    return at;
}

// An ESC while the probe's cursor report is still due: the report's bytes
// come together, so a wait of two ticks for the rest tells it from a key.
// True when this ESC began the report, which is then gone; otherwise the
// bytes after the ESC go back as keys, less a report that began among them.
bool latereport() {
    CursorReport r{};
    cursorreportkey(r, KEY_ESCAPE);
    int from = 1;   // the first ESC is pollkey's to return
    // The prompt's long sleep is for its own pass, not for this wait.
    clearidlewake();
    for (int quiet = 0; quiet < 2;) {
        if (!plat_key_waiting()) {
            idlewait(0);
            quiet++;
            continue;
        }
        const uint8_t k = static_cast<uint8_t>(plat_key_take() & 0xFF);
        if (cursorreportkey(r, k)) {
            if (!r.complete) continue;
            ctx.cursor_report_due = 0;
            return from == 1;
        }
        for (int i = from; i < r.len; i++) pushkey(r.held[i]);
        if (k != KEY_ESCAPE) {
            pushkey(k);
            return false;
        }
        r = CursorReport{};
        cursorreportkey(r, KEY_ESCAPE);
        from = 0;
    }
    for (int i = from; i < r.len; i++) pushkey(r.held[i]);
    return false;
}

}  // namespace

void runpopup(void (*fn)(int), int arg) {
    // Four save slots; a fifth pop-up would have nowhere to keep its line.
    if (ctx.popup_depth >= POPUP_SLOTS) return;
    const int slot = ctx.popup_depth;
    ctx.popup_attr[slot] = ctx.line_start_attr;
    int n = 0;
    while (n < ctx.line_capture_len && n < LINE_CAPTURE_SIZE && ctx.line_capture[n] != 0) {
        ctx.popup_line[slot][n] = static_cast<char>(ctx.line_capture[n]);
        n++;
    }
    ctx.popup_line[slot][n] = '\0';
    // The line's bytes carry its own colour changes, so once it stands again
    // the terminal is in the colour the line had reached. An empty line
    // writes nothing, and the terminal stays in the colour just restored.
    const TextAttr reached = ctx.current_attr;
    const bool rewritten = n > 0;
    ctx.popup_depth++;
    crlf();
    if (fn) fn(arg);
    crlf();
    // The slot stays taken while its line is written again: a pause inside
    // that line can open another pop-up, which must not save over it.
    setattr(ctx.popup_attr[slot]);
    sendstr(ctx.popup_line[slot]);
    ctx.popup_depth--;
    if (rewritten && !ctx.abort_flag && ansiterm()) ctx.current_attr = reached;
    ctx.line_counter = 0;
}

uint8_t pollkey(InputMode mode) {
    uint8_t key;
    if (ctx.key_ahead_out != ctx.key_ahead_in) {
        key = ctx.key_ahead[ctx.key_ahead_out];
        ctx.key_ahead_out = static_cast<uint16_t>((ctx.key_ahead_out + 1) & 0xFF);
    } else if (plat_key_waiting()) {
        uint16_t k = plat_key_take();
        key = static_cast<uint8_t>(k & 0xFF);
        // Returned before the hot keys are looked for: LOCALKEY_UP is not
        // HOTKEY_SENDMSG_ALT.
        if (key == 0) return extendedkey(static_cast<uint8_t>(k >> 8));
        if (key == KEY_ESCAPE && ctx.cursor_report_due && latereport()) key = 0;
    } else {
        key = 0;
    }

    // A pop-up's own waits have deadlines of their own.
    if (key == HOTKEY_SENDMSG || key == HOTKEY_SENDMSG_ALT || key == HOTKEY_LISTNODES) clearidlewake();
    if (key == HOTKEY_SENDMSG || key == HOTKEY_SENDMSG_ALT) {
        if (ctx.popup_busy || ctx.popup_depth >= POPUP_SLOTS) return 0;
        ctx.popup_busy = 1;
        runpopup(hook_sendnodemsg, 0);
        ctx.popup_busy = 0;
        return 0;
    }
    if (key == HOTKEY_LISTNODES) {
        runpopup(hook_listnodes, 1);
        return 0;
    }
    if (key == KEY_BREAK) ctx.abort_flag = 1;
    if (ctx.abort_flag) key = KEY_BREAK;
    if (key == 0 && !((mode & IN_NOIDLE) && !(mode & IN_IDLE))) idlewait(0);
    return key;
}

uint8_t readkey(InputMode mode) {
    ctx.line_counter = 0;
    ctx.abort_flag = 0;
    const int64_t start = plat_time();
    bool warned = false;
    for (;;) {
        checkcarrier();
        setidlewake(nextdeadline(start, warned));
        uint8_t key = pollkey(mode);
        clearidlewake();
        const int64_t elapsed = plat_time() - start;
        if (key != 0) {
            bool ignored = key == '\n' ||
                           ((mode & IN_DIGITS) && isprintascii(key) && !asciidigit(key)) ||
                           ((mode & IN_LETTERS) && isprintascii(key) && !asciiletter(key));
            if (!ignored) {
                if (mode & IN_UPPER) key = upcase(key);
                return key;
            }
        } else {
            checktime();
            if (elapsed >= ctx.inactivity_warning && !warned) {
                for (int i = 0; i < 5; i++) emitchar(KEY_BELL);
                warned = true;
            }
        }
        if (elapsed >= ctx.inactivity_timeout) {
            // No paging for the last words: a pause here would wait out the
            // limit again on a screen of two or three rows.
            ctx.no_paging = 1;
            sendstr("\r\nInactive too long.\r\n");
            endcall();
        }
    }
}

void pushkey(uint8_t key) {
    ctx.key_ahead[ctx.key_ahead_in] = key;
    ctx.key_ahead_in = static_cast<uint16_t>((ctx.key_ahead_in + 1) & 0xFF);
}

uint16_t readchoice(char* keys, int16_t max) {
    upcasestr(keys);
    NumberEntry n{};
    while (!ctx.abort_flag) {
        uint8_t key = readkey(IN_UPPER);
        if (max != 0 && key >= 0x80) continue;
        if (n.digits == 0 && key != 0 && std::strchr(keys, key) != nullptr) {
            emitchar(key);
            setattr(ATTR_NORMAL);
            crlf();
            return key;
        }
        if (key == KEY_ENTER && max != 0) {
            setattr(ATTR_NORMAL);
            crlf();
            return n.digits ? static_cast<uint16_t>(CHOICE_NUMBER + n.value) : 0;
        }
        // With max 0 no digit fits: there is no number to type.
        if (numberkey(n, key, max) == NumberKey::COMPLETE) {
            setattr(ATTR_NORMAL);
            crlf();
            return static_cast<uint16_t>(CHOICE_NUMBER + n.value);
        }
    }
    return 0;
}

int16_t readnumber(int16_t max) {
    NumberEntry n{};
    for (;;) {
        uint8_t key = readkey(IN_UPPER);
        if (key >= 0x80) continue;
        if (key == 'Q') {
            emitchar('Q');
            crlf();
            return -1;
        }
        if (key == KEY_BREAK) {
            crlf();
            return -1;
        }
        if (key == KEY_ENTER) {
            crlf();
            return static_cast<int16_t>(n.value);
        }
        if (numberkey(n, key, max) == NumberKey::COMPLETE) {
            crlf();
            return static_cast<int16_t>(n.value);
        }
    }
}
