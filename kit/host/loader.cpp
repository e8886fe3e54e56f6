// The drop-file loader: finds the host's drop file, reads XTRN.DAT with
// INTRSBBS.DAT (other hosts' files are in hostdrop.cpp), sets the start
// values, opens the node file and probes the name file.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "kit/host/host.h"
#include "kit/host/loader_internal.h"
#include "kit/output/output.h"
#include "platform/platform.h"

namespace loader {

void fail(const char* fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    plat_stdout(text);
    plat_exit(1);
}

void joinpath(char (&path)[PATH_SIZE], const char* dir, const char* name) {
    // Copied, not formatted: start-up joins one for every file it looks for.
    const size_t d = strnlen(dir, 127);
    std::memcpy(path, dir, d);
    size_t n = std::strlen(name);
    if (n > sizeof path - 1 - d) n = sizeof path - 1 - d;
    std::memcpy(path + d, name, n);
    path[d + n] = '\0';
}

void setstartvalues() {
    ctx.call_start = plat_time();
    ctx.wrap_carry[0] = '\0';
    setattr(ATTR_NORMAL);
    ctx.hotkey_key_attr = ATTR_BRIGHT_WHITE;
    ctx.hotkey_text_attr = ATTR_GREEN;
    ctx.inactivity_warning = 180;
    ctx.inactivity_timeout = 300;
    ctx.line_counter = 0;
    ctx.at_top_of_screen = 0;
    ctx.default_msg_node = 0;
    ctx.abort_flag = 0;
}

}  // namespace loader

using namespace loader;

namespace {

constexpr size_t LINE_LIMIT = 80;

using Line = char[LINE_LIMIT + 1];

// One line of at most 80 characters with its line end; the rest of a longer
// line comes with the next read. At the end of the file the line is empty,
// so missing lines read as empty text and 0.
bool nextline(TextFile& f, Line& line) { return textline(&f, line, sizeof line) > 0; }

void firstn(char* field, size_t size, const char* text, size_t n) {
    size_t len = strnlen(text, n < size - 1 ? n : size - 1);
    std::memcpy(field, text, len);
    field[len] = '\0';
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

// The first directory line too long for its field, told once the file is
// closed; 0 while there is none.
int too_long_line;

// A leading "." makes the directory relative to the node directory. An
// absolute one is taken whole: a cut path is never the right one, so one
// too long for its field ends the start. Read past the 80 characters of
// other lines, so that a long one never spills into the next.
void directory(TextFile& f, char* field, size_t size, int line_number) {
    char line[PATH_SIZE];
    const size_t n = textline(&f, line, sizeof line);
    if (n > 0 && line[n - 1] != '\n') textdropline(&f);
    if (line[0] == '.') {
        char joined[sizeof ctx.node_dir + sizeof line];
        std::snprintf(joined, sizeof joined, "%.127s%s", ctx.node_dir, line);
        firstn(field, size, joined, size - 1);
        trimright(field);
        return;
    }
    trimright(line);
    if (std::strlen(line) > size - 1 && too_long_line == 0) too_long_line = line_number;
    firstn(field, size, line, size - 1);
}

// How a line of XTRN.DAT becomes its field.
enum class Form : uint8_t {
    Text,          // the first n characters, trimmed
    Raw,           // the first n characters as read, line end and all
    TrimmedFirst,  // trimmed, then the first n characters
    Letter,        // the first character
    Yes,           // Y or y
    Number,        // decimal; the field keeps the low bits that fit
    Hex,           // trimmed, then hex digits
    Directory,     // see directory(); n is the line's number
    Terminal,      // the emulation letter, through termkinds.cpp's table
    Skipped,
    IfPresent,     // a number, stored only when the line exists
};

struct Field {
    Form form;
    uint8_t n;      // characters kept by the text forms
    void* to;
    size_t size;    // the field's bytes
};

template <size_t N>
Field text(Form form, uint8_t n, char (&to)[N]) {
    return {form, n, to, N};
}
template <typename T>
Field value(Form form, T& to) {
    return {form, 0, &to, sizeof to};
}

void storelow(const Field& d, uint32_t v) {
    if (d.size == 1) {
        const auto b = static_cast<uint8_t>(v);
        std::memcpy(d.to, &b, 1);
    } else if (d.size == 2) {
        const auto w = static_cast<uint16_t>(v);
        std::memcpy(d.to, &w, 2);
    } else {
        std::memcpy(d.to, &v, 4);
    }
}

void readfield(TextFile& f, const Field& d) {
    if (d.form == Form::Directory) {
        directory(f, static_cast<char*>(d.to), d.size, d.n);
        return;
    }
    Line line;
    const bool present = nextline(f, line);
    auto* to = static_cast<char*>(d.to);
    switch (d.form) {
    case Form::Text:
        firstn(to, d.size, line, d.n);
        trimright(to);
        break;
    case Form::Raw:
        firstn(to, d.size, line, d.n);
        break;
    case Form::TrimmedFirst:
        trimright(line);
        firstn(to, d.size, line, d.n);
        break;
    case Form::Letter:
        *to = line[0];
        break;
    case Form::Yes:
        *to = line[0] == 'Y' || line[0] == 'y';
        break;
    case Form::Number:
        storelow(d, static_cast<uint32_t>(number(line)));
        break;
    case Form::Hex:
        trimright(line);
        storelow(d, parsehex(line));
        break;
    case Form::Directory:
        break;
    case Form::Terminal: {
        TermKind kind;
        emulationkind(EmulationOf::XTRN_DAT, line, &kind);
        *to = static_cast<char>(kind.flags);
        break;
    }
    case Form::Skipped:
        break;
    case Form::IfPresent:
        if (present) storelow(d, static_cast<uint32_t>(number(line)));
        break;
    }
}

void readprogramnames(TextFile& f, uint16_t count) {
    const size_t bytes = count * sizeof(char*);
    char** names = static_cast<char**>(std::calloc(count, sizeof(char*)));
    if (names == nullptr) fail("Allocation error 1: %u\r\n", static_cast<unsigned>(bytes));
    adoptprogramnames(names, count);
    for (uint16_t i = 0; i < count; i++) {
        Line line;
        nextline(f, line);
        trimright(line);
        const size_t size = std::strlen(line) + 1;
        char* name = static_cast<char*>(std::malloc(size));
        if (name == nullptr) fail("Allocation error 2 (%u): %u\r\n", static_cast<unsigned>(i), static_cast<unsigned>(size));
        std::memcpy(name, line, size);
        names[i] = name;
    }
}

void readdropfile(TextFile& f) {
    DropFileExtra& x = ctx.extra;
    // Lines 1 to 31, before the count of program names.
    const Field head[] = {
        text(Form::Text, 25, ctx.caller_name),
        text(Form::Text, 40, x.system_name),
        text(Form::Text, 40, ctx.sysop_name),
        text(Form::Text, 40, ctx.chat_partner_name),
        text(Form::Directory, 5, ctx.control_dir),
        text(Form::Directory, 6, ctx.data_dir),
        value(Form::Number, ctx.node_count),
        value(Form::Number, ctx.node_number),
        value(Form::Number, ctx.seconds_left),
        value(Form::Terminal, ctx.term_flags),
        value(Form::Number, ctx.screen_rows),
        value(Form::Number, x.credits),
        value(Form::Number, ctx.security_level),
        {Form::Skipped, 0, nullptr, 0},
        text(Form::TrimmedFirst, 8, x.birth_date),
        value(Form::Letter, x.sex),
        value(Form::Number, ctx.caller_number),
        text(Form::Raw, 12, x.phone),
        value(Form::Number, ctx.com_port),
        value(Form::Number, x.com_irq),
        value(Form::Hex, x.com_base),
        value(Form::Number, x.com_rate),
        value(Form::Yes, x.flow_control),
        value(Form::Yes, x.locked_rate),
        text(Form::Text, 63, x.modem_strings[0]),
        text(Form::Text, 63, x.modem_strings[1]),
        text(Form::Text, 63, x.modem_strings[2]),
        text(Form::Text, 63, x.modem_strings[3]),
        text(Form::Text, 63, x.modem_strings[4]),
        text(Form::Text, 63, x.modem_strings[5]),
        value(Form::Number, ctx.carrier_status_ptr),
    };
    // After the program names; older hosts stop after the fifth, and what
    // is missing reads as empty text and 0.
    const Field tail[] = {
        text(Form::Raw, 26, x.main_flags),
        text(Form::Raw, 26, x.transfer_flags),
        // Kept with their line end: only searched for a letter.
        text(Form::Raw, 26, ctx.exemption_flags),
        text(Form::Raw, 26, ctx.restriction_flags),
        value(Form::Hex, x.expiry),
        text(Form::Text, 30, x.address),
        text(Form::Text, 30, x.location),
        text(Form::Text, 10, x.postal_code),
        text(Form::Raw, 26, x.flags3),
        text(Form::Raw, 26, x.flags4),
        value(Form::IfPresent, ctx.idle_mode),
        text(Form::TrimmedFirst, 25, x.real_name),
        value(Form::Number, x.dce_rate),
    };
    for (const Field& d : head) readfield(f, d);
    Line line;
    ctx.program_count = nextline(f, line) ? static_cast<uint16_t>(number(line)) : 0;
    if (ctx.program_count != 0) readprogramnames(f, ctx.program_count);
    for (const Field& d : tail) readfield(f, d);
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
    nextline(f, line);
    ctx.carrier_status_ptr = static_cast<uint32_t>(number(line));
    plat_close(f.fd);
    plat_delete(path);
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
    int fd = sharedopen(path, SHARE_READ);
    if (fd < 0) fail("\r\n\aError opening %s\r\n", path);
    uint8_t record[30] = {};
    plat_read(fd, record, 26);
    plat_close(fd);
    ctx.name_record_len = record[25] == '\r' ? 25 : 30;
}

void loadxtrn(int fd, const char* path) {
    TextFile f{};
    textopen(&f, fd, true, DROP_FILE_LIMIT);
    if (f.fd < 0) fail("Can't open %s\n", path);
    releaseprogramnames();
    too_long_line = 0;
    readdropfile(f);
    plat_close(f.fd);
    if (too_long_line != 0)
        fail("Directory on line %d of %s is longer than %u characters\n", too_long_line, path,
             static_cast<unsigned>(sizeof ctx.control_dir - 1));

    readhandover();
    setstartvalues();
    opennodefile();
    probenamefile();
}

// ---- Finding the drop file ---------------------------------------------

enum class Kind : uint8_t { None, Xtrn, Door32, DoorSys, Dorinfo };

using Loader = void (*)(const char* path, unsigned node);

// Every drop file the loader reads, in the order a node directory is
// searched. DORINFO has no single name: the node picks it (dorinfonames).
struct DropKind {
    Kind kind;
    const char* name;   // nullptr: DORINFOn.DEF
    Loader load;        // nullptr: XTRN.DAT, opened as it is looked for
};

constexpr DropKind KINDS[] = {
    {Kind::Xtrn, "XTRN.DAT", nullptr},
    {Kind::Door32, "DOOR32.SYS", loaddoor32},
    {Kind::DoorSys, "DOOR.SYS", loaddoorsys},
    {Kind::Dorinfo, nullptr, loaddorinfo},
};

// The node's numbered name, ENiGMA's one-character name, DORINFO1.DEF.
constexpr size_t DORINFO_NAMES = 3;
constexpr size_t NAME_SIZE = 16;   // "DORINFO255.DEF" and its zero

constexpr bool namesfit() {
    for (const DropKind& k : KINDS)
        if (k.name != nullptr && std::char_traits<char>::length(k.name) >= NAME_SIZE) return false;
    return sizeof "DORINFO255.DEF" <= NAME_SIZE;
}
static_assert(namesfit(), "every candidate's name fits its field");

constexpr size_t mostcandidates() {
    size_t n = 0;
    for (const DropKind& k : KINDS) n += k.name != nullptr ? 1 : DORINFO_NAMES;
    return n;
}

struct Candidate {
    char name[NAME_SIZE];
    Kind kind;
};

struct Candidates {
    Candidate item[mostcandidates()];
    size_t count;
};

void add(Candidates& c, Kind kind, const char* name) {
    if (c.count == std::size(c.item)) return;
    std::snprintf(c.item[c.count].name, NAME_SIZE, "%s", name);
    c.item[c.count++].kind = kind;
}

// DORINFOn.DEF carries its node in the name: n in digits, or one character
// as ENiGMA writes it (0 for node 10, a for 11 up to z for 36).
bool dorinfonode(const char* name, size_t len, unsigned* node) {
    if (len < 12 || !samenocase(name, "DORINFO", 7) || !samenocase(name + len - 4, ".DEF", 4)) return false;
    if (len == 12) {
        const auto x = static_cast<uint8_t>(name[7]);
        if (!asciidigit(x) && !asciiletter(x)) return false;
        *node = x == '0' ? 10 : asciidigit(x) ? x - '0' : 11u + static_cast<unsigned>(upcase(x) - 'A');
        return true;
    }
    unsigned n = 0;
    for (size_t i = 7; i < len - 4; i++) {
        if (name[i] < '0' || name[i] > '9' || n > 255) return false;
        n = n * 10 + static_cast<unsigned>(name[i] - '0');
    }
    if (n < 1 || n > 255) return false;
    *node = n;
    return true;
}

Kind kindof(const char* name, unsigned* node) {
    const size_t len = std::strlen(name);
    for (const DropKind& k : KINDS) {
        const bool match = k.name == nullptr ? dorinfonode(name, len, node)
                                             : std::strlen(k.name) == len && samenocase(name, k.name, len);
        if (match) return k.kind;
    }
    return Kind::None;
}

const DropKind* entry(Kind kind) {
    for (const DropKind& k : KINDS)
        if (k.kind == kind) return &k;
    return nullptr;
}

// The node number in the node directory's own name: digits alone (3/) or
// after letters (node3/), else 0.
unsigned dirnode() {
    size_t end = std::strlen(ctx.node_dir);
    while (end > 0 && (ctx.node_dir[end - 1] == '/' || ctx.node_dir[end - 1] == '\\')) end--;
    size_t digits = end;
    while (digits > 0 && ctx.node_dir[digits - 1] >= '0' && ctx.node_dir[digits - 1] <= '9') digits--;
    size_t start = digits;
    while (start > 0 && upcase(ctx.node_dir[start - 1]) >= 'A' && upcase(ctx.node_dir[start - 1]) <= 'Z') start--;
    if (digits == end || end - digits > 3 || (start > 0 && ctx.node_dir[start - 1] != '/' && ctx.node_dir[start - 1] != '\\'))
        return 0;
    unsigned n = 0;
    for (size_t i = digits; i < end; i++) n = n * 10 + static_cast<unsigned>(ctx.node_dir[i] - '0');
    return n <= 255 ? n : 0;
}

// The names hosts give this node's DORINFO file, DORINFO1.DEF last.
void dorinfonames(Candidates& c, unsigned node) {
    char name[NAME_SIZE];
    if (node > 1) {
        std::snprintf(name, sizeof name, "DORINFO%u.DEF", node & 0xFFu);
        add(c, Kind::Dorinfo, name);
    }
    if (node >= 10 && node <= 36) {
        std::snprintf(name, sizeof name, "DORINFO%c.DEF", node == 10 ? '0' : static_cast<char>('A' + node - 11));
        add(c, Kind::Dorinfo, name);
    }
    add(c, Kind::Dorinfo, "DORINFO1.DEF");
}

[[noreturn]] void notfound(const Candidates& c) {
    char list[mostcandidates() * (NAME_SIZE + 2)] = "";
    for (size_t i = 0; i < c.count; i++) {
        const size_t used = std::strlen(list);
        std::snprintf(list + used, sizeof list - used, "%s%s", i ? ", " : "", c.item[i].name);
    }
    fail("No drop file in %s (looked for %s).\n"
         "Run the door in its bulletin directory with the node directory or the drop file as its argument.\n",
         ctx.node_dir, list);
}

void loadkind(Kind kind, const char* path, unsigned node) {
    const DropKind* k = entry(kind);
    if (k == nullptr || k->load == nullptr) return;
    const unsigned from_dir = dirnode();
    k->load(path, from_dir != 0 ? from_dir : node);
}

// Of the drop files found, the one the host wrote for this call: the most
// recently modified, as a host writes it just before it starts the door.
// Files of the same stamp (a host that writes several at once) keep the
// search order. XTRN.DAT, tried first, is opened as it is looked for: only
// a node directory without one may hold another host's drop file.
void loadfound(const Candidates& c, size_t first) {
    size_t best = c.count;
    int64_t newest = 0;
    for (size_t i = first; i < c.count; i++) {
        char path[PATH_SIZE];
        joinpath(path, ctx.node_dir, c.item[i].name);
        PlatFind f{};
        if (!plat_findfirst(path, &f)) continue;
        plat_findclose(&f);
        if (best == c.count || f.mtime > newest) {
            best = i;
            newest = f.mtime;
        }
    }
    if (best == c.count) notfound(c);
    char path[PATH_SIZE];
    joinpath(path, ctx.node_dir, c.item[best].name);
    unsigned node = 0;   // DORINFOn.DEF's own
    kindof(c.item[best].name, &node);
    loadkind(c.item[best].kind, path, node);
}

void loadnamed() {
    Candidates c{};
    unsigned node = 0;
    const Kind kind = kindof(ctx.drop_file, &node);
    add(c, kind, ctx.drop_file);
    if (kind != Kind::Xtrn) {
        loadfound(c, 0);
        return;
    }
    char path[PATH_SIZE];
    joinpath(path, ctx.node_dir, ctx.drop_file);
    PlatError err = PLAT_OK;
    const int fd = plat_open(path, PLAT_READ, PLAT_DENY_NONE, &err);
    if (fd < 0 && err == PLAT_NOTFOUND) notfound(c);
    loadxtrn(fd, path);
}

}  // namespace

bool isdropfilename(const char* name) {
    unsigned node = 0;
    return kindof(name, &node) != Kind::None;
}

void loaddropfile() {
    plat_set_break_handler(onbreak);
    plat_out_binary();

    // Without a node directory there is nowhere to look; never the root.
    if (ctx.node_dir[0] == '\0') fail("Can't open XTRN.DAT\n");
    if (ctx.drop_file[0] != '\0') {
        loadnamed();
        return;
    }
    char path[PATH_SIZE];
    joinpath(path, ctx.node_dir, "XTRN.DAT");
    PlatError err = PLAT_OK;
    const int fd = plat_open(path, PLAT_READ, PLAT_DENY_NONE, &err);
    if (fd >= 0 || err != PLAT_NOTFOUND) {
        loadxtrn(fd, path);
        return;
    }
    Candidates c{};
    for (const DropKind& k : KINDS) {
        if (k.name != nullptr)
            add(c, k.kind, k.name);
        else
            dorinfonames(c, dirnode());
    }
    static_assert(KINDS[0].kind == Kind::Xtrn, "XTRN.DAT is looked for first");
    loadfound(c, 1);
}
