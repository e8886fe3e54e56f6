// The drop-file loader: XTRN.DAT with INTRSBBS.DAT, or DOOR32.SYS; the
// start values; the node file and the name-file probe.
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/host/host.h"
#include "kit/output/output.h"
#include "platform/platform.h"

namespace {

constexpr size_t LINE_LIMIT = 80;
constexpr size_t PATH_SIZE = 256;
constexpr size_t MESSAGE_SIZE = 512;
constexpr size_t ABSOLUTE_DIR_LIMIT = 40;

using Line = char[LINE_LIMIT + 1];

// The host writes its drop files as DOS text: CR is dropped, Ctrl-Z ends
// the file. Far more than any host writes, yet a bound.
constexpr uint32_t DROP_FILE_LIMIT = 16u << 20;

// One line of at most 80 characters with its line end; the rest of a longer
// line comes with the next read. At the end of the file the line is empty,
// so missing lines read as empty text and 0.
bool readline(TextFile& f, Line& line) { return textline(&f, line, sizeof line) > 0; }

template <size_t N>
void firstn(char (&field)[N], const char* text, size_t n) {
    size_t len = strnlen(text, n < N - 1 ? n : N - 1);
    std::memcpy(field, text, len);
    field[len] = '\0';
}

template <size_t N>
void firsttrimmed(char (&field)[N], const char* text, size_t n) {
    firstn(field, text, n);
    trimright(field);
}

// Decimal with leading white space and a sign; the caller keeps the low
// bits that fit its field.
int32_t number(const char* s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s);
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + (*p - '0');
    return static_cast<int32_t>(negative ? 0u - value : value);
}

uint32_t hexline(Line& line) {
    trimright(line);
    return parsehex(line);
}

// A leading "." makes the directory relative to the node directory.
void directory(char (&field)[128], const Line& line) {
    char joined[sizeof ctx.node_dir + sizeof(Line)];
    if (line[0] == '.')
        std::snprintf(joined, sizeof joined, "%.127s%s", ctx.node_dir, line);
    else
        std::snprintf(joined, sizeof joined, "%.*s", static_cast<int>(ABSOLUTE_DIR_LIMIT), line);
    firsttrimmed(field, joined, sizeof field - 1);
}

void joinpath(char (&path)[PATH_SIZE], const char* dir, const char* name) {
    std::snprintf(path, sizeof path, "%.127s%s", dir, name);
}

[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char* fmt, ...) {
    char text[MESSAGE_SIZE];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    plat_stdout(text);
    plat_exit(1);
}

void readprogramnames(TextFile& f, Line& line, uint16_t count) {
    const size_t bytes = count * sizeof(char*);
    char** names = static_cast<char**>(std::calloc(count, sizeof(char*)));
    if (names == nullptr) fail("Allocation error 1: %u\r\n", static_cast<unsigned>(bytes));
    adoptprogramnames(names, count);
    for (uint16_t i = 0; i < count; i++) {
        readline(f, line);
        trimright(line);
        const size_t size = std::strlen(line) + 1;
        char* name = static_cast<char*>(std::malloc(size));
        if (name == nullptr) fail("Allocation error 2 (%u): %u\r\n", static_cast<unsigned>(i), static_cast<unsigned>(size));
        std::memcpy(name, line, size);
        names[i] = name;
    }
}

void readdropfile(TextFile& f) {
    Line line;
    DropFileExtra& x = ctx.extra;

    readline(f, line);
    firsttrimmed(ctx.caller_name, line, 25);
    readline(f, line);
    firsttrimmed(x.line2, line, 40);
    readline(f, line);
    firsttrimmed(ctx.sysop_name, line, 40);
    readline(f, line);
    firsttrimmed(ctx.chat_partner_name, line, 40);
    readline(f, line);
    directory(ctx.control_dir, line);
    readline(f, line);
    directory(ctx.data_dir, line);
    readline(f, line);
    ctx.node_count = static_cast<uint8_t>(number(line));
    readline(f, line);
    ctx.node_number = static_cast<uint8_t>(number(line));
    readline(f, line);
    ctx.seconds_left = static_cast<uint16_t>(number(line));
    readline(f, line);
    // Upper case only: a lower-case answer means no ANSI.
    ctx.term_flags = line[0] == 'Y' ? (TERM_ANSI | TERM_COLOR) : line[0] == 'M' ? TERM_ANSI : 0;
    readline(f, line);
    ctx.screen_rows = static_cast<int8_t>(number(line));
    readline(f, line);
    x.line12 = number(line);
    readline(f, line);
    ctx.security_level = static_cast<int8_t>(number(line));
    readline(f, line);
    readline(f, line);
    trimright(line);
    firstn(x.line15, line, 8);
    readline(f, line);
    x.line16 = line[0];
    readline(f, line);
    ctx.caller_number = static_cast<uint16_t>(number(line));
    readline(f, line);
    firstn(x.line18, line, 12);
    readline(f, line);
    ctx.com_port = static_cast<uint8_t>(number(line));
    readline(f, line);
    x.line20 = static_cast<uint16_t>(number(line));
    readline(f, line);
    x.line21 = static_cast<uint16_t>(hexline(line));
    readline(f, line);
    x.line22 = number(line);
    readline(f, line);
    x.line23_yes = (line[0] == 'Y' || line[0] == 'y');
    readline(f, line);
    x.line24_yes = (line[0] == 'Y' || line[0] == 'y');
    for (auto& field : x.line25_30) {
        readline(f, line);
        firsttrimmed(field, line, 63);
    }
    readline(f, line);
    ctx.carrier_status_ptr = static_cast<uint32_t>(number(line));

    ctx.program_count = readline(f, line) ? static_cast<uint16_t>(number(line)) : 0;
    if (ctx.program_count != 0) readprogramnames(f, line, ctx.program_count);

    readline(f, line);
    firstn(x.k33, line, 26);
    readline(f, line);
    firstn(x.k34, line, 26);
    // Kept with their line end: only searched for a letter.
    readline(f, line);
    firstn(ctx.exemption_flags, line, 26);
    readline(f, line);
    firstn(ctx.restriction_flags, line, 26);
    readline(f, line);
    x.k37 = hexline(line);

    // Older hosts stop here; what is missing reads as empty text and 0.
    readline(f, line);
    firsttrimmed(x.k38, line, 30);
    readline(f, line);
    firsttrimmed(x.k39, line, 30);
    readline(f, line);
    firsttrimmed(x.k40, line, 10);
    readline(f, line);
    firstn(x.k41, line, 26);
    readline(f, line);
    firstn(x.k42, line, 26);
    if (readline(f, line)) ctx.idle_mode = static_cast<uint16_t>(number(line));
    readline(f, line);
    trimright(line);
    firstn(x.k44, line, 25);
    readline(f, line);
    x.k45 = number(line);
}

// The host may hand over a newer location of its status word; each
// hand-over is used once.
void readhandover() {
    char path[PATH_SIZE];
    joinpath(path, ctx.node_dir, "INTRSBBS.DAT");
    if (!fileexists(path)) return;
    TextFile f{};
    textopen(&f, plat_open(path, PLAT_READ, PLAT_DENY_NONE, nullptr), true, DROP_FILE_LIMIT);
    if (f.fd < 0) fail("Can't open %s\n", path);
    Line line;
    readline(f, line);
    ctx.carrier_status_ptr = static_cast<uint32_t>(number(line));
    plat_close(f.fd);
    plat_delete(path);
}

void setstartvalues() {
    ctx.call_start = plat_time();
    ctx.wrap_carry[0] = '\0';
    setattr(7);
    ctx.hotkey_key_attr = 15;
    ctx.hotkey_text_attr = 2;
    ctx.inactivity_warning = 180;
    ctx.inactivity_timeout = 300;
    ctx.line_counter = 0;
    ctx.at_top_of_screen = 0;
    ctx.default_msg_node = 0;
    ctx.abort_flag = 0;
}

// Shared by every node and the host for the whole run; its records are
// locked one at a time.
void opennodefile() {
    char path[PATH_SIZE];
    joinpath(path, ctx.control_dir, "NODE.DAB");
    ctx.node_file = plat_open(path, PLAT_READWRITE, PLAT_DENY_NONE, nullptr);
    if (ctx.node_file < 0) {
        sendf("\r\n\aError opening %s\r\n", path);
        plat_exit(1);
    }
}

// Hosts write names 25 or 30 wide; a 25-wide file has CR right after the
// first name.
void probenamefile() {
    char path[PATH_SIZE];
    // Joined with "/" like every path the door builds here; the message
    // shows it as built.
    joinpath(path, ctx.data_dir, "USER/NAME.DAT");
    int fd = nopen(path, NOPEN_READ);
    if (fd < 0) fail("\r\n\aError opening %s\r\n", path);
    uint8_t record[30] = {};
    plat_read(fd, record, 26);
    plat_close(fd);
    ctx.name_record_len = record[25] == '\r' ? 25 : 30;
}

// ---- DOOR32.SYS --------------------------------------------------------

// Its lines carry no width of their own; a line is taken whole up to this
// and the rest of a longer one is dropped, so the numbering always holds.
constexpr size_t DOOR32_LINE = 128;
constexpr int DOOR32_LINES = 11;
// What each line holds, for the loader's messages.
constexpr const char* DOOR32_WHAT[DOOR32_LINES] = {
    "comm type", "comm handle", "baud rate", "BBS name", "user record number", "real name",
    "alias", "security level", "minutes left", "emulation", "node number"};

using Door32Line = char[DOOR32_LINE];

// False at the end of the file. The line end is dropped and the text
// trimmed.
bool door32line(TextFile& f, Door32Line& line) {
    size_t n = textline(&f, line, sizeof line);
    if (n == 0) return false;
    bool ended = line[n - 1] == '\n';
    while (!ended) {
        char rest[DOOR32_LINE];
        const size_t more = textline(&f, rest, sizeof rest);
        if (more == 0) break;
        ended = rest[more - 1] == '\n';
    }
    trimright(line);
    return true;
}

// A whole decimal number within [low, high]: leading blanks, a sign, digits
// and nothing else. A host that writes anything else gets told, not guessed.
bool door32number(const Door32Line& line, int64_t low, int64_t high, int64_t* value) {
    const char* p = line;
    while (*p == ' ') p++;
    if (*p == '+' && p[1] != '-') p++;
    const char* end = p + std::strlen(p);
    int64_t v = 0;
    const auto r = std::from_chars(p, end, v);
    if (r.ec != std::errc{} || r.ptr != end || v < low || v > high) return false;
    *value = v;
    return true;
}

void loaddoor32(const char* path) {
    TextFile f{};
    textopen(&f, plat_open(path, PLAT_READ, PLAT_DENY_NONE, nullptr), true, DROP_FILE_LIMIT);
    if (f.fd < 0) fail("Can't open %s\n", path);
    releaseprogramnames();
    Door32Line lines[DOOR32_LINES];
    for (int i = 0; i < DOOR32_LINES; i++) {
        if (door32line(f, lines[i])) continue;
        plat_close(f.fd);
        fail("%s ends before line %d (%s)\n", path, i + 1, DOOR32_WHAT[i]);
    }
    plat_close(f.fd);

    constexpr int64_t ANY = INT32_MAX;
    struct Rule {
        int line;
        int64_t low, high;
    };
    // Record numbers index the read-mark file from 1; nodes are numbered
    // from 1 in a byte; emulation has five codes.
    constexpr Rule rules[] = {{1, 0, ANY}, {2, -ANY - 1, ANY}, {3, 0, ANY}, {5, 1, UINT16_MAX},
                              {8, -ANY - 1, ANY}, {9, -ANY - 1, ANY}, {10, 0, 4}, {11, 1, UINT8_MAX}};
    int64_t value[DOOR32_LINES + 1] = {};
    for (const Rule& r : rules) {
        const Door32Line& text = lines[r.line - 1];
        if (!door32number(text, r.low, r.high, &value[r.line]))
            fail("Bad %s on line %d of %s: \"%.40s\"\n", DOOR32_WHAT[r.line - 1], r.line, path, text);
    }
    // Hosts that keep no alias write it empty; the real name stands in.
    const char* name = lines[6][0] != '\0' ? lines[6] : lines[5];
    if (name[0] == '\0') fail("No caller name on line 7 or 6 of %s\n", path);

    ctx.comm_type = static_cast<uint8_t>(value[1]);
    ctx.comm_handle = static_cast<int32_t>(value[2]);
    ctx.caller_number = static_cast<uint16_t>(value[5]);
    firstn(ctx.caller_name, name, sizeof ctx.caller_name - 1);
    trimright(ctx.caller_name);
    ctx.security_level = static_cast<int8_t>(value[8]);
    const int64_t seconds = value[9] * 60;
    ctx.seconds_left = static_cast<uint16_t>(seconds < 0 ? 0 : seconds > UINT16_MAX ? UINT16_MAX : seconds);
    // Avatar and the maximum graphics level both include ANSI colour, which
    // is all of them the door speaks; RIP terminals speak it too.
    const int64_t emulation = value[10];
    ctx.term_flags = emulation == 0 ? 0 : (TERM_ANSI | TERM_COLOR);
    if (emulation == 3) ctx.term_flags |= TERM_RIP;
    ctx.node_number = static_cast<uint8_t>(value[11]);
    ctx.node_count = 1;
    ctx.screen_rows = 24;
    ctx.rows_from_terminal = 1;
    ctx.single_node = 1;

    // The host's telnet socket replaces standard input and error; without
    // one the host wired the caller to standard input and output.
    if (ctx.comm_type == 2 && ctx.comm_handle > 2) {
        if (!plat_use_socket(ctx.comm_handle))
            fail("Can't use socket handle %d from %s\n", static_cast<int>(ctx.comm_handle), path);
    } else {
        plat_use_stdout();
    }
    setstartvalues();
}

}  // namespace

void loaddropfile() {
    plat_set_break_handler(onbreak);
    if (!plat_out_binary()) fail("Can't set stderr to BINARY\n");

    // Without a node directory there is nowhere to look; never the root.
    if (ctx.node_dir[0] == '\0') fail("Can't open XTRN.DAT\n");
    char path[PATH_SIZE];
    joinpath(path, ctx.node_dir, "XTRN.DAT");
    PlatError err = PLAT_OK;
    const int fd = plat_open(path, PLAT_READ, PLAT_DENY_NONE, &err);
    // XTRN.DAT wins; only a node directory without one may hold another
    // host's drop file.
    if (fd < 0 && err == PLAT_NOTFOUND) {
        char door32[PATH_SIZE];
        joinpath(door32, ctx.node_dir, "DOOR32.SYS");
        if (fileexists(door32)) {
            loaddoor32(door32);
            return;
        }
    }
    TextFile f{};
    textopen(&f, fd, true, DROP_FILE_LIMIT);
    if (f.fd < 0) fail("Can't open %s\n", path);
    releaseprogramnames();
    readdropfile(f);
    plat_close(f.fd);

    readhandover();
    setstartvalues();
    opennodefile();
    probenamefile();
}
