// The drop files of other hosts, each for a single-node call without the
// node, name and message files: DOOR32.SYS, DOOR.SYS and DORINFOn.DEF.
// Every line the door uses is checked for form and range, and a missing or
// malformed one ends the start with a message naming it.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kit/host/host.h"
#include "kit/host/loader_internal.h"
#include "platform/platform.h"

namespace loader {
namespace {

// Lines carry no width of their own; a line is taken whole up to this and
// the rest of a longer one is dropped, so the numbering always holds.
constexpr size_t HOST_LINE = 128;
constexpr int MOST_LINES = 52;

// A line as read, without its line end. A zero byte in it stays, so a
// number followed by one is seen for what it is.
struct HostLine {
    char text[HOST_LINE];
    size_t len;
};

struct HostFile {
    const char* path;
    HostLine line[MOST_LINES + 1];   // from 1
    int count;
};

// Reads up to `most` lines; the file must hold `needed`. what[n - 1] names
// line n in the message.
void readhost(HostFile& h, int needed, int most, const char* const* what) {
    TextFile f{};
    textopen(&f, plat_open(h.path, PLAT_READ, PLAT_DENY_NONE, nullptr), true, DROP_FILE_LIMIT);
    if (f.fd < 0) fail("Can't open %s\n", h.path);
    releaseprogramnames();
    h.count = 0;
    while (h.count < most) {
        HostLine& l = h.line[h.count + 1];
        size_t n = textline(&f, l.text, sizeof l.text);
        if (n == 0) break;
        const bool ended = l.text[n - 1] == '\n';
        l.len = ended ? n - 1 : n;
        l.text[l.len] = '\0';
        if (!ended) textdropline(&f);
        h.count++;
    }
    plat_close(f.fd);
    if (h.count < needed) fail("%s ends before line %d (%s)\n", h.path, h.count + 1, what[h.count]);
}

// A whole decimal number within [low, high]: leading blanks, a sign and
// digits, then only blanks; a tab starts a comment. A host that writes
// anything else gets told, not guessed.
bool wholenumber(const HostLine& l, int64_t low, int64_t high, int64_t* value) {
    const char* end = static_cast<const char*>(std::memchr(l.text, '\t', l.len));
    if (end == nullptr) end = l.text + l.len;
    const char* p = l.text;
    while (p < end && *p == ' ') p++;
    if (p < end && *p == '+' && p + 1 < end && p[1] != '-') p++;
    int64_t v = 0;
    const auto r = std::from_chars(p, end, v);
    if (r.ec != std::errc{} || v < low || v > high) return false;
    for (const char* q = r.ptr; q < end; q++)
        if (*q != ' ') return false;
    *value = v;
    return true;
}

[[noreturn]] void bad(const HostFile& h, int n, const char* what) {
    fail("Bad %s on line %d of %s: \"%.40s\"\n", what, n, h.path, h.line[n].text);
}

int64_t numberon(const HostFile& h, int n, const char* what, int64_t low, int64_t high) {
    int64_t v = 0;
    if (!wholenumber(h.line[n], low, high, &v)) bad(h, n, what);
    return v;
}

// The line trimmed, as a C string: a zero byte ends it.
void trimmed(const HostFile& h, int n, char (&out)[HOST_LINE]) {
    std::memcpy(out, h.line[n].text, sizeof out);
    trimright(out);
}

void setterminal(const TermKind& kind) {
    ctx.term_flags = kind.flags;
    if (kind.rip_known) ctx.rip_known = 1;
}

// A number the line's range check (emulationhighest) let through: every
// value in the range has its row in the format's table.
void setterminal(EmulationOf host, int64_t value) {
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits - 1, value);
    *r.ptr = '\0';
    TermKind kind{};
    emulationkind(host, digits, &kind);
    setterminal(kind);
}

// COM0 is a local caller; the colon is optional. Where the format allows
// it, a bare 0 is a local caller too.
uint8_t porton(const HostFile& h, int n, bool bare_zero) {
    int64_t zero = 0;
    if (bare_zero && wholenumber(h.line[n], 0, 0, &zero)) return 0;
    char t[HOST_LINE];
    trimmed(h, n, t);
    size_t len = std::strlen(t);
    if (len > 0 && t[len - 1] == ':') t[--len] = '\0';
    unsigned port = 0;
    const auto r = std::from_chars(t + (len > 3 ? 3 : len), t + len, port);
    if (len < 4 || upcase(t[0]) != 'C' || upcase(t[1]) != 'O' || upcase(t[2]) != 'M' || t[3] == '+' ||
        r.ec != std::errc{} || r.ptr != t + len || port > 255)
        bad(h, n, "port");
    return static_cast<uint8_t>(port);
}

// A byte of the kept name that shows: none of 0x00-0x20, 0x7F and 0xFF (a
// blank in the PC character set).
bool anyshows(const char* name) {
    for (const auto* p = reinterpret_cast<const uint8_t*>(name); *p; ++p)
        if (*p > 0x20 && *p != 0x7F && *p != 0xFF) return true;
    return false;
}

// Keeps the first 25 characters, trimmed; false when nothing in them shows.
bool takename(const char* text) {
    const size_t len = strnlen(text, sizeof ctx.caller_name - 1);
    std::memcpy(ctx.caller_name, text, len);
    ctx.caller_name[len] = '\0';
    trimright(ctx.caller_name);
    if (anyshows(ctx.caller_name)) return true;
    ctx.caller_name[0] = '\0';
    return false;
}

// Hosts write levels far above the door's signed byte (255 and 100 for
// sysops); above 127 becomes the door's highest, so 90 and above stays a
// sysop.
int8_t doorlevel(int64_t level) { return static_cast<int8_t>(level > 127 ? 127 : level); }

uint16_t clampseconds(int64_t seconds) {
    return static_cast<uint16_t>(seconds < 0 ? 0 : seconds > UINT16_MAX ? UINT16_MAX : seconds);
}

// The same name gives the same record on every call. Names are matched
// ignoring case, so the number is too. 32,767 records keep the read-mark
// file under 1 MB; two names that share a record only lose each other's
// mark, as the record holds its name.
constexpr uint32_t NAME_RECORDS = 32767;
uint16_t namerecord(const char* name) {
    uint32_t h = 2166136261u;
    for (const auto* p = reinterpret_cast<const uint8_t*>(name); *p; ++p) {
        h ^= upcase(*p);
        h *= 16777619u;
    }
    return static_cast<uint16_t>(1 + h % NAME_RECORDS);
}

// The closing step of every single-node load: the node, the caller on
// standard input and output unless a socket took over, the start values.
void singlenode(unsigned node, bool on_stdout) {
    ctx.node_number = static_cast<uint8_t>(node);
    ctx.node_count = 1;
    ctx.single_node = 1;
    if (on_stdout) plat_use_stdout();
    setstartvalues();
}

}  // namespace

// ---- DOOR32.SYS --------------------------------------------------------

void loaddoor32(const char* path, unsigned) {
    static const char* const what[] = {"comm type", "comm handle", "baud rate", "BBS name", "user record number",
                                       "real name", "alias", "security level", "minutes left", "emulation",
                                       "node number"};
    static HostFile h;
    h.path = path;
    readhost(h, 11, 11, what);
    constexpr int64_t ANY = INT32_MAX;
    const int64_t comm_type = numberon(h, 1, what[0], 0, 2);
    const int64_t handle = numberon(h, 2, what[1], -ANY - 1, ANY);
    numberon(h, 3, what[2], 0, ANY);
    // Record numbers index the read-mark file from 1.
    const int64_t record = numberon(h, 5, what[4], 1, UINT16_MAX);
    const int64_t level = numberon(h, 8, what[7], 0, 255);
    // WWIV writes its time left in seconds, under its own name on line 4.
    const bool seconds = std::strncmp(h.line[4].text, "WWIV", 4) == 0;
    const int64_t left = numberon(h, 9, seconds ? "seconds left" : what[8], -ANY - 1, ANY);
    const int64_t emulation = numberon(h, 10, what[9], 0, emulationhighest(EmulationOf::DOOR32_SYS));
    const int64_t node = numberon(h, 11, what[10], 1, UINT8_MAX);
    // Hosts that keep no alias write it empty; the real name stands in.
    if (!takename(h.line[7].text) && !takename(h.line[6].text)) fail("No caller name on line 7 or 6 of %s\n", path);

    ctx.comm_type = static_cast<uint8_t>(comm_type);
    ctx.comm_handle = static_cast<int32_t>(handle);
    ctx.caller_number = static_cast<uint16_t>(record);
    ctx.security_level = doorlevel(level);
    ctx.seconds_left = clampseconds(seconds ? left : left * 60);
    setterminal(EmulationOf::DOOR32_SYS, emulation);
    ctx.screen_rows = 24;
    ctx.rows_from_terminal = 1;

    // The host's telnet socket replaces standard input and error; without
    // one the host wired the caller to standard input and output.
    const bool socket = ctx.comm_type == 2 && ctx.comm_handle > 2;
    if (socket && !plat_use_socket(ctx.comm_handle))
        fail("Can't use socket handle %d from %s\n", static_cast<int>(ctx.comm_handle), path);
    singlenode(static_cast<unsigned>(node), !socket);
}

// ---- DOOR.SYS ----------------------------------------------------------

// 31 lines, or 52 in the newer layout, of which the door needs the first 31
// and the alias on line 36.
void loaddoorsys(const char* path, unsigned) {
    static const char* const what[] = {
        "port", "baud rate", "parity", "node number", "DTE rate", "screen display", "printer", "page bell",
        "caller alarm", "user name", "location", "home phone", "data phone", "password", "security level",
        "calls", "last call", "seconds left", "minutes left", "graphics mode", "screen length", "expert mode",
        "conferences", "conference", "expiry date", "user record number", "protocol", "uploads", "downloads",
        "kilobytes today", "kilobytes a day", "birth date", "main directory", "message directory", "sysop name",
        "alias"};
    static HostFile h;
    h.path = path;
    readhost(h, 31, 36, what);
    const uint8_t port = porton(h, 1, false);
    const int64_t node = numberon(h, 4, what[3], 1, UINT8_MAX);
    const int64_t level = numberon(h, 15, what[14], 0, 32767);
    // Seconds when the host gives them, else minutes.
    constexpr int64_t ANY = INT32_MAX;
    char t[HOST_LINE];
    trimmed(h, 18, t);
    const int64_t seconds =
        t[0] != '\0' ? numberon(h, 18, what[17], -ANY - 1, ANY) : numberon(h, 19, what[18], -ANY - 1, ANY) * 60;
    trimmed(h, 20, t);
    TermKind kind;
    if (!emulationkind(EmulationOf::DOOR_SYS, t, &kind)) bad(h, 20, what[19]);
    // Hosts write the caller's window height here, any height.
    const int64_t rows = numberon(h, 21, what[20], 0, ANY);
    const int64_t record = numberon(h, 26, what[25], 1, UINT16_MAX);
    // The alias of the newer layout is the name the host's DOOR32.SYS
    // carries, so a caller keeps one read mark whichever file the sysop
    // chose; line 10 (often the real name) stands in when it shows nothing.
    if ((h.count < 36 || !takename(h.line[36].text)) && !takename(h.line[10].text))
        fail(h.count < 36 ? "No caller name on line 10 of %s\n" : "No caller name on line 10 or 36 of %s\n", path);

    ctx.com_port = port;
    ctx.security_level = doorlevel(level);
    ctx.seconds_left = clampseconds(seconds);
    setterminal(kind);
    // The door's pause counts rows in a signed byte; 0 gives none, so the
    // caller's terminal tells.
    ctx.screen_rows = static_cast<int8_t>(rows == 0 ? 24 : rows > 127 ? 127 : rows);
    ctx.rows_from_terminal = rows == 0;
    ctx.caller_number = static_cast<uint16_t>(record);
    singlenode(static_cast<unsigned>(node), true);
}

// ---- DORINFOn.DEF ------------------------------------------------------

// 13 lines, the last often missing. No user number and no screen length:
// the record comes from the caller's name, the screen has 24 rows.
void loaddorinfo(const char* path, unsigned node) {
    static const char* const what[] = {"BBS name", "sysop first name", "sysop last name", "port", "speed",
                                       "network flag", "first name", "last name", "location", "graphics mode",
                                       "security level", "minutes left", "FOSSIL flag"};
    static HostFile h;
    h.path = path;
    readhost(h, 12, 13, what);
    constexpr int64_t ANY = INT32_MAX;
    // The format's own description: 0 when the caller is on the console.
    const uint8_t port = porton(h, 4, true);
    const int64_t graphics = numberon(h, 10, what[9], 0, emulationhighest(EmulationOf::DORINFO));
    const int64_t level = numberon(h, 11, what[10], 0, 32767);
    const int64_t minutes = numberon(h, 12, what[11], -ANY - 1, ANY);
    char first[HOST_LINE], last[HOST_LINE], both[2 * HOST_LINE];
    trimmed(h, 7, first);
    trimmed(h, 8, last);
    const bool has_first = anyshows(first), has_last = anyshows(last);
    std::snprintf(both, sizeof both, "%s%s%s", has_first ? first : "", has_first && has_last ? " " : "",
                  has_last ? last : "");
    if (!takename(both)) fail("No caller name on line 7 or 8 of %s\n", path);

    char sysop[sizeof ctx.sysop_name];
    trimmed(h, 2, first);
    trimmed(h, 3, last);
    // A sysop name longer than the field is cut, as every drop-file value is.
    if (std::snprintf(sysop, sizeof sysop, "%s%s%s", first, first[0] && last[0] ? " " : "", last) < 0) sysop[0] = 0;
    std::memcpy(ctx.sysop_name, sysop, sizeof sysop);

    ctx.com_port = port;
    setterminal(EmulationOf::DORINFO, graphics);
    ctx.security_level = doorlevel(level);
    ctx.seconds_left = clampseconds(minutes * 60);
    ctx.caller_number = namerecord(ctx.caller_name);
    ctx.screen_rows = 24;
    ctx.rows_from_terminal = 1;
    singlenode(node, true);
}

}  // namespace loader
