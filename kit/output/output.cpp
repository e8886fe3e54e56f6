#include "kit/output/output.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kit/input/input.h"
#include "platform/platform.h"

void (*nodesync_hook)() = nullptr;

namespace {

constexpr const char* PAUSE_PROMPT = "\x01_\x01r\x01h[Hit a key] ";
constexpr const char* ERASE_STEP = "\b \b";

constexpr const char* FG_SEQ[8] = {"\x1b[30m", "\x1b[34m", "\x1b[32m", "\x1b[36m",
                                   "\x1b[31m", "\x1b[35m", "\x1b[33m", "\x1b[37m"};
constexpr const char* BG_SEQ[8] = {"\x1b[40m", "\x1b[44m", "\x1b[42m", "\x1b[46m",
                                   "\x1b[41m", "\x1b[45m", "\x1b[43m", "\x1b[47m"};

bool ansi() { return (ctx.term_flags & TERM_ANSI) != 0; }

// A pause is due once the line count reaches the screen's last row. At
// least: the screen may have shrunk below the count since the last pause.
bool pausedue() {
    return !ctx.no_paging && ctx.screen_rows >= 2 && ctx.line_counter >= ctx.screen_rows - 1;
}

// The caller's window, when the drop file gave no height, taken at each
// line feed: a resize shows at the next pause.
void followrows() {
    const int rows = plat_term_rows();
    ctx.screen_rows = static_cast<int8_t>(rows <= 0 ? 24 : rows > INT8_MAX ? INT8_MAX : rows);
}

// Bytes that emitchar only queues and captures: all but the line feed, form
// feed and backspace, the Ctrl-A prefix and the end of a string.
constexpr std::array<uint8_t, 256> PLAIN = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; c++) t[static_cast<size_t>(c)] = c != 0 && c != 0x01 && c != '\n' && c != '\b' && c != 0x0C;
    return t;
}();

// The end of the run of plain bytes from p, stop at the latest. Eight bytes
// at a time while none of them is below CR, as every stop byte is.
const uint8_t* plainrun(const uint8_t* p, const uint8_t* stop) {
    constexpr uint64_t ONES = 0x0101010101010101u;
    constexpr uint64_t HIGHS = 0x8080808080808080u;
    for (;;) {
        if (stop - p >= 8) {
            uint64_t v;
            std::memcpy(&v, p, sizeof v);
            if (((v - ONES * '\r') & ~v & HIGHS) == 0) {
                p += 8;
                continue;
            }
        }
        const uint8_t* const lim = stop - p > 8 ? p + 8 : stop;
        while (p < lim && PLAIN[*p]) ++p;
        // Past a stop that a rewritten string left behind: no block, the
        // caller goes on byte by byte.
        if (p < lim || p >= stop) return p;
    }
}

// A run of plain bytes as emitchar would send them one by one: to the queue
// and the line capture at once. Returns how many went (the queue may take
// fewer than n).
size_t emitplain(const uint8_t* p, size_t n) {
    // Nothing in a plain run moves the line count, so a pause due now would
    // come after its first byte.
    if (pausedue()) {
        emitchar(*p);
        return 1;
    }
    const size_t took = plat_out_bytes(p, n);
    if (ctx.line_capture_len == 0) ctx.line_start_attr = ctx.current_attr;
    for (size_t done = 0; done < took;) {
        if (ctx.line_capture_len >= LINE_CAPTURE_SIZE) ctx.line_capture_len = 0;
        const auto len = static_cast<size_t>(ctx.line_capture_len);
        const size_t room = static_cast<size_t>(LINE_CAPTURE_SIZE) - len;
        const size_t k = took - done < room ? took - done : room;
        std::memcpy(ctx.line_capture + len, p + done, k);
        ctx.line_capture_len = static_cast<int16_t>(len + k);
        done += k;
    }
    return took;
}

void crlf() {
    emitchar('\r');
    emitchar('\n');
}

// Formats into a SENDF_BUFFER_SIZE buffer, cutting longer texts; returns the
// number of characters kept.
__attribute__((format(printf, 2, 0))) int formatinto(char* buf, const char* fmt, va_list ap) {
    int n = std::vsnprintf(buf, SENDF_BUFFER_SIZE, fmt, ap);
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    return n < SENDF_BUFFER_SIZE ? n : SENDF_BUFFER_SIZE - 1;
}

}  // namespace

// ---- Character output ----------------------------------------------------

void emitchar(uint8_t ch) {
    plat_out_byte(ch);
    switch (ch) {
    case '\n':
        if (ctx.rows_from_terminal) followrows();
        ctx.line_counter++;
        ctx.line_capture_len = 0;
        ctx.at_top_of_screen = 0;
        break;
    case 0x0C:
        // The form feed has gone out already; the pause for unread text follows it.
        if (ctx.line_counter > 1) {
            ctx.line_counter = 0;
            crlf();
            waitkey();
        }
        ctx.line_counter = 0;
        ctx.line_capture_len = 0;
        ctx.at_top_of_screen = 1;
        break;
    case '\b':
        if (ctx.line_capture_len > 0) ctx.line_capture_len--;
        break;
    default:
        if (ctx.line_capture_len == 0) ctx.line_start_attr = ctx.current_attr;
        if (ctx.line_capture_len >= LINE_CAPTURE_SIZE) ctx.line_capture_len = 0;
        ctx.line_capture[ctx.line_capture_len++] = ch;
        break;
    }
    // Below two rows the pause would fire inside its own prompt; 0 means no paging.
    if (pausedue()) {
        ctx.line_counter = 0;
        waitkey();
    }
}

int onbreak() {
    ctx.abort_flag = 1;
    return 1;
}

// ---- Control codes and strings ---------------------------------------------

void sendstr(const char* s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s);
    const uint8_t* const stop = p + std::strlen(s);
    while (*p) {
        if (ctx.abort_flag) return;
        if (*p == 0x01) {
            uint8_t code = p[1];
            if (code == 0) return;
            ctrlcode(code);
            if (code == 'Z') return;
            p += 2;
            continue;
        }
        if (PLAIN[*p]) {
            const uint8_t* end = plainrun(p + 1, stop);
            while (p < end) {
                if (ctx.abort_flag) return;
                p += emitplain(p, static_cast<size_t>(end - p));
            }
            continue;
        }
        emitchar(*p++);
    }
}

int sendf(const char* fmt, ...) {
    char buf[SENDF_BUFFER_SIZE];
    va_list ap;
    va_start(ap, fmt);
    int n = formatinto(buf, fmt, ap);
    va_end(ap);
    sendstr(buf);
    return n;
}

void rawstr(const char* s) {
    for (const auto* p = reinterpret_cast<const uint8_t*>(s); *p; ++p) emitchar(*p);
}

int rawsendf(const char* fmt, ...) {
    char buf[SENDF_BUFFER_SIZE];
    va_list ap;
    va_start(ap, fmt);
    int n = formatinto(buf, fmt, ap);
    va_end(ap);
    rawstr(buf);
    return n;
}

uint16_t vislen(const char* s) {
    uint16_t n = 0;
    for (const auto* p = reinterpret_cast<const uint8_t*>(s); *p; ++p) {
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
    int n = (80 - static_cast<int>(vislen(s))) / 2;
    for (int i = 0; i < n; i++) emitchar(' ');
    sendstr(s);
}

void hotkeystr(const char* s) {
    setattr(ctx.hotkey_text_attr);
    for (const auto* p = reinterpret_cast<const uint8_t*>(s); *p; ++p) {
        if (*p == '~' && p[1] != 0) {
            if (!ansi()) emitchar('(');
            setattr(ctx.hotkey_key_attr);
            emitchar(p[1]);
            if (!ansi()) emitchar(')');
            setattr(ctx.hotkey_text_attr);
            ++p;
            continue;
        }
        emitchar(*p);
    }
    setattr(7);
}

char* commanum(uint32_t value, char* out) {
    char digits[12];
    auto res = std::to_chars(digits, digits + sizeof digits, value);
    int d = static_cast<int>(res.ptr - digits);
    int len = d + (d - 1) / 3;
    out[len] = '\0';
    int pos = len - 1;
    int written = 0;
    for (int i = d - 1; i >= 0; i--) {
        out[pos--] = digits[i];
        if (++written % 3 == 0 && i > 0) out[pos--] = ',';
    }
    return out;
}

void ctrlcode(uint8_t code) {
    if (code >= 0x7F) {
        unsigned n = code - 127u;
        if (ansi()) {
            sendf("\x1b[%uC", n);
        } else {
            for (unsigned i = 0; i < n; i++) emitchar(' ');
        }
        return;
    }
    code = upcase(code);
    const TextAttr a = ctx.current_attr;
    switch (code) {
    case 'K': setattr((a & 0xF8) | 0); break;
    case 'B': setattr((a & 0xF8) | 1); break;
    case 'G': setattr((a & 0xF8) | 2); break;
    case 'C': setattr((a & 0xF8) | 3); break;
    case 'R': setattr((a & 0xF8) | 4); break;
    case 'M': setattr((a & 0xF8) | 5); break;
    case 'Y': setattr((a & 0xF8) | 6); break;
    case 'W': setattr((a & 0xF8) | 7); break;
    case '0': setattr((a & 0x8F) | 0x00); break;
    case '1': setattr((a & 0x8F) | 0x40); break;
    case '2': setattr((a & 0x8F) | 0x20); break;
    case '3': setattr((a & 0x8F) | 0x60); break;
    case '4': setattr((a & 0x8F) | 0x10); break;
    case '5': setattr((a & 0x8F) | 0x50); break;
    case '6': setattr((a & 0x8F) | 0x30); break;
    case '7': setattr((a & 0x8F) | 0x70); break;
    case 'H': setattr(a | 0x08); break;
    case 'I': setattr(a | 0x80); break;
    case 'N': setattr(7); break;
    case '-': if (a & 0xF8) setattr(7); break;
    case '_': if (a & 0xF0) setattr(7); break;
    case 'L': clearscreen(); break;
    case '>':
        if (ansi()) {
            sendstr("\x1b[K");
        } else {
            int col = plat_console_column();
            if (col < 80) {
                int n = 80 - col;
                for (int i = 0; i < n; i++) emitchar(' ');
                for (int i = 0; i < n; i++) emitchar('\b');
            }
        }
        break;
    case '<': emitchar('\b'); break;
    case '[': emitchar('\r'); break;
    case ']': emitchar('\n'); break;
    case 'A': emitchar(0x01); break;
    case 'P': waitkey(); break;
    case 'Q': ctx.line_counter = 0; break;
    case ',': idlewait(100); break;
    case ';': idlewait(500); break;
    case '.': idlewait(2000); break;
    case 'S': if (nodesync_hook) nodesync_hook(); break;
    default: break;
    }
}

// ---- Attributes and screen -------------------------------------------------

void setattr(TextAttr attr) {
    if (!ansi() || ctx.abort_flag) return;
    if (!(ctx.term_flags & TERM_COLOR)) {
        if (attr & 0x07) attr |= 0x07;
        if (attr & 0x70) attr |= 0x70;
        if ((attr & 0x07) && (attr & 0x70)) attr &= static_cast<TextAttr>(~0x07);
    }
    if (attr == ctx.current_attr) return;
    TextAttr cur = ctx.current_attr;
    if ((!(attr & 0x08) && (cur & 0x08)) || (!(attr & 0x80) && (cur & 0x80)) || attr == 7) {
        sendf("\x1b[0m");
        cur = ctx.current_attr = 7;
    }
    if (attr == 7) {
        ctx.current_attr = 7;
        return;
    }
    if ((attr & 0x80) && !(cur & 0x80)) sendf("\x1b[5m");
    if ((attr & 0x08) && !(cur & 0x08)) sendf("\x1b[1m");
    if ((attr & 0x07) != (cur & 0x07)) sendf("%s", FG_SEQ[attr & 0x07]);
    if ((attr & 0x70) != (cur & 0x70)) sendf("%s", BG_SEQ[(attr >> 4) & 0x07]);
    ctx.current_attr = attr;
}

void clearscreen() {
    if (ctx.line_counter > 1 && !ctx.at_top_of_screen) {
        ctx.line_counter = 0;
        crlf();
        waitkey();
        // Lines written while the pause waited (a pop-up) bring it back.
        while (ctx.line_counter != 0 && !ctx.abort_flag) waitkey();
    }
    if (ansi()) {
        // Terminals that follow the ANSI standard leave the cursor where it
        // was on a clear; the home sequence puts the next text at the top.
        sendf("\x1b[2J\x1b[H");
    } else {
        emitchar(0x0C);
        plat_console_clear();
    }
    ctx.at_top_of_screen = 1;
    ctx.line_counter = 0;
}

// ---- Prompts ---------------------------------------------------------------

void waitkey() {
    TextAttr saved = ctx.current_attr;
    ctx.line_counter = 0;
    sendstr(PAUSE_PROMPT);
    uint16_t n = vislen(PAUSE_PROMPT);
    readkey(0);
    for (uint16_t i = 0; i < n; i++) sendstr(ERASE_STEP);
    setattr(saved);
}

bool askyes(const char* question) {
    sendf("\x01_\x01" "b\x01h%s (Y/n) ? \x01w", question);
    for (;;) {
        uint8_t k = readkey(IN_UPPER);
        if (k == 'Y' || k == '\r') {
            sendstr("Yes\r\n");
            return true;
        }
        if (k == 'N' || ctx.abort_flag) {
            sendstr("No\r\n");
            return false;
        }
    }
}

bool askno(const char* question) {
    sendf("\x01_\x01" "b\x01h%s (y/N) ? \x01w", question);
    for (;;) {
        uint8_t k = readkey(IN_UPPER);
        if (k == 'N' || k == '\r' || ctx.abort_flag) {
            sendstr("No\r\n");
            return true;
        }
        if (k == 'Y') {
            sendstr("Yes\r\n");
            return false;
        }
    }
}

// ---- Call guards and idle wait ---------------------------------------------

void checkcarrier() {
    // The carrier of a remote caller, and the key input of a local one: once
    // gone no key can ever arrive, so the call ends silently.
    if (plat_hungup()) plat_exit(0);
}

namespace {

bool untimed() {
    if (ctx.security_level >= SYSOP_LEVEL) return true;
    return std::memchr(ctx.exemption_flags, 'T', strnlen(ctx.exemption_flags, sizeof ctx.exemption_flags));
}

bool idle_wake_set = false;
int64_t idle_wake_time = 0;

}  // namespace

bool timeupat(int64_t* time) {
    if (untimed()) return false;
    *time = ctx.call_start + ctx.seconds_left + 1;
    return true;
}

void setidlewake(int64_t time) {
    idle_wake_set = true;
    idle_wake_time = time;
}

void clearidlewake() { idle_wake_set = false; }

void checktime() {
    if (untimed()) return;
    // 64-bit seconds: no elapsed time wraps. A clock set back before the
    // start gives a negative one, and the call goes on.
    const int64_t elapsed = plat_time() - ctx.call_start;
    if (elapsed <= ctx.seconds_left) return;
    // No paging for the last words: on a screen of two or three rows their
    // line feeds would start a pause whose key wait finds the time up again.
    ctx.no_paging = 1;
    sendstr("\x01_\n\x01r\x01hTime's up.\n");
    plat_exit(0);
}

uint16_t idleticks(uint16_t ms) {
    uint16_t m = ms > 30000 ? 30000 : ms;
    uint16_t budget = m <= 10 ? 0 : static_cast<uint16_t>((m - 10) / 55);
    return static_cast<uint16_t>(budget + 1);
}

void idlewait(uint16_t ms) {
    const uint32_t budget = idleticks(ms) - 1u;
    // A key prompt's wait is over once a key waits; a timed delay is not.
    const bool forkey = ms == 0;
    plat_break_clear();
    // Nothing but a key, the line or the break key can matter before the
    // prompt's next deadline, so the ticks up to it need not be counted.
    // The wake is the one poll's it was set for, never a later wait's.
    const bool wake = forkey && idle_wake_set;
    idle_wake_set = false;
    if (wake) plat_key_sleep(idle_wake_time);
    uint32_t ref = plat_ticks();
    uint32_t elapsed = 0;
    for (;;) {
        if (plat_break_seen()) break;
        plat_idle_release(ctx.idle_mode, forkey);
        if (forkey && plat_key_waiting()) break;
        uint32_t now = plat_ticks();
        if (now == ref) continue;
        if (now < ref) {
            ref = now;
            continue;
        }
        uint32_t diff = now - ref;
        if (diff >= 127) break;  // a jump of seconds: the wait is long over
        elapsed += diff;
        ref = now;
        if (elapsed > budget) break;
    }
}
