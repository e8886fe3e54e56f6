#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "kit/context/context.h"
#include "platform/platform.h"

namespace {

constexpr const char* LIST_FILE = "KVNOTES.LST";
constexpr const char* SCAN_PATTERN = "BULLET??.ASC";

void upcase(char* s) {
    for (; *s; ++s)
        if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
}

void copyname(char* out, const char* in, size_t len) {
    if (len > CATALOG_NAME_SIZE - 1) len = CATALOG_NAME_SIZE - 1;
    std::memcpy(out, in, len);
    out[len] = '\0';
}

// Untranslated line reading over a handle.
struct LineReader {
    int fd;
    uint8_t buf[512];
    long len;
    long pos;
};

int nextbyte(LineReader& r) {
    if (r.pos == r.len) {
        r.len = plat_read(r.fd, r.buf, sizeof r.buf);
        r.pos = 0;
        if (r.len <= 0) {
            r.len = 0;
            return -1;
        }
    }
    return r.buf[r.pos++];
}

// Reads one line with its line end into line (cut to linesz - 1 bytes).
// Returns false at the end of the file; *fits tells whether the whole line,
// line end included, fitted.
bool readline(LineReader& r, char* line, size_t linesz, bool* fits) {
    size_t count = 0;
    int c;
    while ((c = nextbyte(r)) >= 0) {
        if (count < linesz - 1) line[count] = static_cast<char>(c);
        ++count;
        if (c == '\n') break;
    }
    if (count == 0) return false;
    *fits = count <= linesz - 1;
    line[*fits ? count : linesz - 1] = '\0';
    return true;
}

// Modification time of the first ordinary file matching name, or false.
bool findtime(const char* name, int32_t* t) {
    PlatFind f{};
    if (!plat_findfirst(name, &f)) return false;
    *t = filetime(f.dos_time, f.dos_date);
    plat_findclose(&f);
    return true;
}

int buildfromlist(BulletinCatalog* catalog, int fd, int32_t last_read) {
    LineReader r{};
    r.fd = fd;
    int new_count = 0;
    char line[CATALOG_NAME_SIZE];
    bool fits = true;
    for (int n = 1; n <= CATALOG_SIZE && readline(r, line, sizeof line, &fits); ++n) {
        // A line too long for a name keeps its number but names nothing.
        if (!fits) continue;
        BulletinEntry& e = catalog->entry[n];
        copyname(e.name, line, std::strlen(line));
        trimright(e.name);
        upcase(e.name);
        if (e.name[0] == '\0') continue;
        char asc[VARIANT_NAME_SIZE];
        ascname(e, asc, sizeof asc);
        int32_t t;
        if (findtime(asc, &t) && t > last_read) {
            e.is_new = 1;
            ++new_count;
        }
    }
    return new_count;
}

// The number after the T of BULLET; 0 when there is none or it passes 99.
int scannumber(const char* name) {
    const char* p = name;
    while (*p && *p != 'T' && *p != 't') ++p;
    if (*p == '\0') return 0;
    int n = 0;
    for (++p; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        if (n > CATALOG_SIZE) return 0;
    }
    return n;
}

int buildfromscan(BulletinCatalog* catalog, int32_t last_read) {
    int new_count = 0;
    PlatFind f{};
    for (bool found = plat_findfirst(SCAN_PATTERN, &f); found; found = plat_findnext(&f)) {
        int n = scannumber(f.name);
        if (n < 1) continue;
        BulletinEntry& e = catalog->entry[n];
        const char* dot = std::strchr(f.name, '.');
        copyname(e.name, f.name, dot ? static_cast<size_t>(dot - f.name) : std::strlen(f.name));
        upcase(e.name);
        // BULLET1 and BULLET01 share a number: the later name stands, and
        // either file being newer makes the bulletin new.
        if (filetime(f.dos_time, f.dos_date) > last_read && !e.is_new) {
            e.is_new = 1;
            ++new_count;
        }
    }
    return new_count;
}

}  // namespace

int32_t filetime(uint16_t time, uint16_t date) {
    return plat_local_to_time(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F, time >> 11,
                              (time >> 5) & 0x3F, 2 * (time & 0x1F));
}

void ascname(const BulletinEntry& entry, char* out, int outsz) {
    if (outsz <= 0) return;
    const char* ext = std::strchr(entry.name, '.') ? "" : ".ASC";
    std::snprintf(out, static_cast<size_t>(outsz), "%.*s%s", CATALOG_NAME_SIZE - 1, entry.name, ext);
}

int buildcatalog(BulletinCatalog* catalog, int32_t last_read) {
    int fd = nopen(LIST_FILE, NOPEN_READ);
    if (fd < 0) return buildfromscan(catalog, last_read);
    int new_count = buildfromlist(catalog, fd, last_read);
    plat_close(fd);
    return new_count;
}
