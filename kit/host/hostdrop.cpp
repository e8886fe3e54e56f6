// The drop files of other hosts, each for a single-node call without the
// node, name and message files: DOOR32.SYS, DOOR.SYS and DORINFOn.DEF.
// Each format is a table of its lines (how each is read, where it goes),
// walked by one reader with one closing step; a quirk is a small function
// named in its row or its format. Every line the door uses is checked for
// form and range, and a missing or malformed one ends the start with a
// message naming it.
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

struct Format;

struct HostFile {
    const char* path;
    const Format* format;
    HostLine line[MOST_LINES + 1];   // from 1
    int count;
};

const char* whaton(const HostFile& h, int n);

// Reads up to the format's most lines; the file must hold its needed ones.
void readhost(HostFile& h, int needed, int most) {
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
    if (h.count < needed) fail("%s ends before line %d (%s)\n", h.path, h.count + 1, whaton(h, h.count + 1));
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

// How a line is read. Every line the format names has a row, so a file
// that ends early is told which line it lacks.
enum class Read : uint8_t {
    Unused,           // named, never read
    Number,           // a whole number within [low, high]
    Port,             // COMn, the colon optional
    PortOrZero,       // COMn, or a bare 0 for a local caller
    EmulationNumber,  // a number, every one in the format's table
    EmulationWord,    // a word the format's table knows
    Special,          // the row's own function
};

// Where a value goes.
enum class To : uint8_t {
    Nothing,       // checked only
    CommType,
    CommHandle,
    CallerNumber,  // a format without one numbers its callers by name
    Level,
    Seconds,
    Minutes,
    Terminal,
    Rows,          // a format without one has 24, the terminal tells
    Port,
    Node,          // a format without one takes the loader's
};

struct Row {
    uint8_t line;
    const char* what;   // the name in the line's message
    Read read;
    int64_t low, high;  // Read::Number, and a special's number
    To to;
    int64_t (*special)(const HostFile& h, const Row& r);  // Read::Special
};

struct Format {
    const Row* rows;
    size_t count;
    int needed, most;   // lines the file must hold, lines read
    EmulationOf emulation;
    // The caller's name, taken after every row so a bad number is told
    // before a missing name.
    void (*names)(const HostFile& h);
    // Whether the caller is on standard output; none: always.
    bool (*wire)(const char* path);
};

template <size_t N>
constexpr Format format(const Row (&rows)[N], int needed, int most, EmulationOf emulation,
                        void (*names)(const HostFile&), bool (*wire)(const char*) = nullptr) {
    return {rows, N, needed, most, emulation, names, wire};
}

// The name of line n for its message; every line up to the needed ones
// has its row.
const char* whaton(const HostFile& h, int n) {
    for (size_t i = 0; i < h.format->count; i++)
        if (h.format->rows[i].line == n) return h.format->rows[i].what;
    return "";
}

int64_t readrow(const HostFile& h, const Row& r) {
    char t[HOST_LINE];
    switch (r.read) {
    case Read::Number:
        return numberon(h, r.line, r.what, r.low, r.high);
    case Read::Port:
        return porton(h, r.line, false);
    case Read::PortOrZero:
        return porton(h, r.line, true);
    case Read::EmulationNumber:
        return numberon(h, r.line, r.what, 0, emulationhighest(h.format->emulation));
    case Read::EmulationWord: {
        TermKind kind;
        trimmed(h, r.line, t);
        if (!emulationkind(h.format->emulation, t, &kind)) bad(h, r.line, r.what);
        return 0;
    }
    case Read::Special:
        return r.special(h, r);
    case Read::Unused:
        break;
    }
    return 0;
}

// What the closing step leaves to the format's defaults.
struct Stored {
    bool record, rows;
    unsigned node_number;
};

void storerow(const HostFile& h, const Row& r, int64_t v, Stored& s) {
    switch (r.to) {
    case To::CommType:
        ctx.comm_type = static_cast<uint8_t>(v);
        break;
    case To::CommHandle:
        ctx.comm_handle = static_cast<int32_t>(v);
        break;
    case To::CallerNumber:
        ctx.caller_number = static_cast<uint16_t>(v);
        s.record = true;
        break;
    case To::Level:
        ctx.security_level = doorlevel(v);
        break;
    case To::Seconds:
        ctx.seconds_left = clampseconds(v);
        break;
    case To::Minutes:
        ctx.seconds_left = clampseconds(v * 60);
        break;
    case To::Terminal:
        if (r.read == Read::EmulationNumber) {
            setterminal(h.format->emulation, v);
        } else {
            char t[HOST_LINE];
            trimmed(h, r.line, t);
            TermKind kind{};
            emulationkind(h.format->emulation, t, &kind);
            setterminal(kind);
        }
        break;
    case To::Rows:
        // The door's pause counts rows in a signed byte; 0 gives none, so
        // the caller's terminal tells.
        ctx.screen_rows = static_cast<int8_t>(v == 0 ? 24 : v > 127 ? 127 : v);
        ctx.rows_from_terminal = v == 0;
        s.rows = true;
        break;
    case To::Port:
        ctx.com_port = static_cast<uint8_t>(v);
        break;
    case To::Node:
        s.node_number = static_cast<unsigned>(v);
        break;
    case To::Nothing:
        break;
    }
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

// The one reader: every row checked in line order, then the names taken,
// and only then the values stored.
void loadformat(const Format& f, const char* path, unsigned node) {
    static HostFile h;
    h.path = path;
    h.format = &f;
    readhost(h, f.needed, f.most);
    int64_t value[MOST_LINES + 1] = {};
    for (size_t i = 0; i < f.count; i++) value[f.rows[i].line] = readrow(h, f.rows[i]);
    f.names(h);
    Stored s{false, false, node};
    for (size_t i = 0; i < f.count; i++) storerow(h, f.rows[i], value[f.rows[i].line], s);
    if (!s.record) ctx.caller_number = namerecord(ctx.caller_name);
    if (!s.rows) {
        ctx.screen_rows = 24;
        ctx.rows_from_terminal = 1;
    }
    singlenode(s.node_number, f.wire == nullptr || f.wire(path));
}

constexpr int64_t ANY = INT32_MAX;

// ---- DOOR32.SYS --------------------------------------------------------

// WWIV writes its time left in seconds, under its own name on line 4.
int64_t door32time(const HostFile& h, const Row& r) {
    const bool seconds = std::strncmp(h.line[4].text, "WWIV", 4) == 0;
    const int64_t left = numberon(h, r.line, seconds ? "seconds left" : r.what, r.low, r.high);
    return seconds ? left : left * 60;
}

// Hosts that keep no alias write it empty; the real name stands in.
void door32names(const HostFile& h) {
    if (!takename(h.line[7].text) && !takename(h.line[6].text)) fail("No caller name on line 7 or 6 of %s\n", h.path);
}

// The host's telnet socket replaces standard input and error; without
// one the host wired the caller to standard input and output.
bool door32wire(const char* path) {
    const bool socket = ctx.comm_type == 2 && ctx.comm_handle > 2;
    if (socket && !plat_use_socket(ctx.comm_handle))
        fail("Can't use socket handle %d from %s\n", static_cast<int>(ctx.comm_handle), path);
    return !socket;
}

constexpr Row DOOR32_ROWS[] = {
    {1, "comm type", Read::Number, 0, 2, To::CommType, nullptr},
    {2, "comm handle", Read::Number, -ANY - 1, ANY, To::CommHandle, nullptr},
    {3, "baud rate", Read::Number, 0, ANY, To::Nothing, nullptr},
    {4, "BBS name", Read::Unused, 0, 0, To::Nothing, nullptr},
    // Record numbers index the read-mark file from 1.
    {5, "user record number", Read::Number, 1, UINT16_MAX, To::CallerNumber, nullptr},
    {6, "real name", Read::Unused, 0, 0, To::Nothing, nullptr},
    {7, "alias", Read::Unused, 0, 0, To::Nothing, nullptr},
    {8, "security level", Read::Number, 0, 255, To::Level, nullptr},
    {9, "minutes left", Read::Special, -ANY - 1, ANY, To::Seconds, door32time},
    {10, "emulation", Read::EmulationNumber, 0, 0, To::Terminal, nullptr},
    {11, "node number", Read::Number, 1, UINT8_MAX, To::Node, nullptr},
};
constexpr Format DOOR32 = format(DOOR32_ROWS, 11, 11, EmulationOf::DOOR32_SYS, door32names, door32wire);

// ---- DOOR.SYS ----------------------------------------------------------

// Seconds when the host gives them, else minutes.
int64_t doorsystime(const HostFile& h, const Row& r) {
    char t[HOST_LINE];
    trimmed(h, r.line, t);
    return t[0] != '\0' ? numberon(h, r.line, r.what, r.low, r.high)
                        : numberon(h, r.line + 1, whaton(h, r.line + 1), r.low, r.high) * 60;
}

// The alias of the newer layout is the name the host's DOOR32.SYS carries,
// so a caller keeps one read mark whichever file the sysop chose; line 10
// (often the real name) stands in when it shows nothing.
void doorsysnames(const HostFile& h) {
    if ((h.count < 36 || !takename(h.line[36].text)) && !takename(h.line[10].text))
        fail(h.count < 36 ? "No caller name on line 10 of %s\n" : "No caller name on line 10 or 36 of %s\n", h.path);
}

// 31 lines, or 52 in the newer layout, of which the door needs the first 31
// and the alias on line 36.
constexpr Row DOORSYS_ROWS[] = {
    {1, "port", Read::Port, 0, 0, To::Port, nullptr},
    {2, "baud rate", Read::Unused, 0, 0, To::Nothing, nullptr},
    {3, "parity", Read::Unused, 0, 0, To::Nothing, nullptr},
    {4, "node number", Read::Number, 1, UINT8_MAX, To::Node, nullptr},
    {5, "DTE rate", Read::Unused, 0, 0, To::Nothing, nullptr},
    {6, "screen display", Read::Unused, 0, 0, To::Nothing, nullptr},
    {7, "printer", Read::Unused, 0, 0, To::Nothing, nullptr},
    {8, "page bell", Read::Unused, 0, 0, To::Nothing, nullptr},
    {9, "caller alarm", Read::Unused, 0, 0, To::Nothing, nullptr},
    {10, "user name", Read::Unused, 0, 0, To::Nothing, nullptr},
    {11, "location", Read::Unused, 0, 0, To::Nothing, nullptr},
    {12, "home phone", Read::Unused, 0, 0, To::Nothing, nullptr},
    {13, "data phone", Read::Unused, 0, 0, To::Nothing, nullptr},
    {14, "password", Read::Unused, 0, 0, To::Nothing, nullptr},
    {15, "security level", Read::Number, 0, 32767, To::Level, nullptr},
    {16, "calls", Read::Unused, 0, 0, To::Nothing, nullptr},
    {17, "last call", Read::Unused, 0, 0, To::Nothing, nullptr},
    {18, "seconds left", Read::Special, -ANY - 1, ANY, To::Seconds, doorsystime},
    {19, "minutes left", Read::Unused, 0, 0, To::Nothing, nullptr},  // read with line 18
    {20, "graphics mode", Read::EmulationWord, 0, 0, To::Terminal, nullptr},
    // Hosts write the caller's window height here, any height.
    {21, "screen length", Read::Number, 0, ANY, To::Rows, nullptr},
    {22, "expert mode", Read::Unused, 0, 0, To::Nothing, nullptr},
    {23, "conferences", Read::Unused, 0, 0, To::Nothing, nullptr},
    {24, "conference", Read::Unused, 0, 0, To::Nothing, nullptr},
    {25, "expiry date", Read::Unused, 0, 0, To::Nothing, nullptr},
    {26, "user record number", Read::Number, 1, UINT16_MAX, To::CallerNumber, nullptr},
    {27, "protocol", Read::Unused, 0, 0, To::Nothing, nullptr},
    {28, "uploads", Read::Unused, 0, 0, To::Nothing, nullptr},
    {29, "downloads", Read::Unused, 0, 0, To::Nothing, nullptr},
    {30, "kilobytes today", Read::Unused, 0, 0, To::Nothing, nullptr},
    {31, "kilobytes a day", Read::Unused, 0, 0, To::Nothing, nullptr},
    {32, "birth date", Read::Unused, 0, 0, To::Nothing, nullptr},
    {33, "main directory", Read::Unused, 0, 0, To::Nothing, nullptr},
    {34, "message directory", Read::Unused, 0, 0, To::Nothing, nullptr},
    {35, "sysop name", Read::Unused, 0, 0, To::Nothing, nullptr},
    {36, "alias", Read::Unused, 0, 0, To::Nothing, nullptr},
};
constexpr Format DOORSYS = format(DOORSYS_ROWS, 31, 36, EmulationOf::DOOR_SYS, doorsysnames);

// ---- DORINFOn.DEF ------------------------------------------------------

// The caller's first and last names, and the sysop's, each joined.
void dorinfonames(const HostFile& h) {
    char first[HOST_LINE], last[HOST_LINE], both[2 * HOST_LINE];
    trimmed(h, 7, first);
    trimmed(h, 8, last);
    const bool has_first = anyshows(first), has_last = anyshows(last);
    std::snprintf(both, sizeof both, "%s%s%s", has_first ? first : "", has_first && has_last ? " " : "",
                  has_last ? last : "");
    if (!takename(both)) fail("No caller name on line 7 or 8 of %s\n", h.path);

    char sysop[sizeof ctx.sysop_name];
    trimmed(h, 2, first);
    trimmed(h, 3, last);
    // A sysop name longer than the field is cut, as every drop-file value is.
    if (std::snprintf(sysop, sizeof sysop, "%s%s%s", first, first[0] && last[0] ? " " : "", last) < 0) sysop[0] = 0;
    std::memcpy(ctx.sysop_name, sysop, sizeof sysop);
}

// 13 lines, the last often missing. No user number and no screen length:
// the record comes from the caller's name, the screen has 24 rows.
constexpr Row DORINFO_ROWS[] = {
    {1, "BBS name", Read::Unused, 0, 0, To::Nothing, nullptr},
    {2, "sysop first name", Read::Unused, 0, 0, To::Nothing, nullptr},
    {3, "sysop last name", Read::Unused, 0, 0, To::Nothing, nullptr},
    // The format's own description: 0 when the caller is on the console.
    {4, "port", Read::PortOrZero, 0, 0, To::Port, nullptr},
    {5, "speed", Read::Unused, 0, 0, To::Nothing, nullptr},
    {6, "network flag", Read::Unused, 0, 0, To::Nothing, nullptr},
    {7, "first name", Read::Unused, 0, 0, To::Nothing, nullptr},
    {8, "last name", Read::Unused, 0, 0, To::Nothing, nullptr},
    {9, "location", Read::Unused, 0, 0, To::Nothing, nullptr},
    {10, "graphics mode", Read::EmulationNumber, 0, 0, To::Terminal, nullptr},
    {11, "security level", Read::Number, 0, 32767, To::Level, nullptr},
    {12, "minutes left", Read::Number, -ANY - 1, ANY, To::Minutes, nullptr},
    {13, "FOSSIL flag", Read::Unused, 0, 0, To::Nothing, nullptr},
};
constexpr Format DORINFO = format(DORINFO_ROWS, 12, 13, EmulationOf::DORINFO, dorinfonames);

}  // namespace

void loaddoor32(const char* path, unsigned node) { loadformat(DOOR32, path, node); }
void loaddoorsys(const char* path, unsigned node) { loadformat(DOORSYS, path, node); }
void loaddorinfo(const char* path, unsigned node) { loadformat(DORINFO, path, node); }

}  // namespace loader
