// The bulletin catalogue: from the list file, or from a scan of the
// directory, with what is new since the read mark.
#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "kit/context/context.h"
#include "kit/host/host.h"
#include "platform/platform.h"

namespace {

constexpr const char* LIST_FILE = "KVNOTES.LST";
constexpr const char* SCAN_PATTERN = "BULLET??.ASC";

void copyname(char* out, const char* in, size_t len) {
    if (len > CATALOG_NAME_SIZE - 1) len = CATALOG_NAME_SIZE - 1;
    std::memcpy(out, in, len);
    out[len] = '\0';
}

// Far more than 99 names need; a list that never ends stops here.
constexpr uint32_t LIST_FILE_LIMIT = 1u << 20;

// Reads one line with its line end into line (cut to linesz - 1 bytes).
// Returns its length, 0 at the end of the file; *fits tells whether the
// whole line, line end included, fitted.
size_t readline(TextFile& f, char* line, size_t linesz, bool* fits) {
    const size_t n = textline(&f, line, linesz);
    if (n == 0) return 0;
    *fits = true;
    if (line[n - 1] == '\n' || n < linesz - 1) return n;
    // Full without a line end: a longer line, unless the file ends here.
    *fits = textdropline(&f) == 0;
    return n;
}

// Modification time of the first ordinary file matching name, or false.
bool findtime(const char* name, int64_t* t) {
    PlatFind f;  // not cleared: a lookup per entry, and plat_findfirst sets what is read
    if (!plat_findfirst(name, &f)) return false;
    *t = f.mtime;
    plat_findclose(&f);
    return true;
}

int buildfromlist(BulletinCatalog* catalog, int fd, int64_t last_read) {
    TextFile r{};
    textopen(&r, fd, false, LIST_FILE_LIMIT);
    int new_count = 0;
    char line[CATALOG_NAME_SIZE];
    bool fits = true;
    size_t len = 0;
    for (int n = 1; n <= CATALOG_SIZE && (len = readline(r, line, sizeof line, &fits)) > 0; ++n) {
        // A line too long for a name keeps its number but names nothing.
        if (!fits) continue;
        BulletinEntry& e = catalog->entry[n];
        copyname(e.name, line, len);
        trimright(e.name);
        upcasestr(e.name);
        if (e.name[0] == '\0') continue;
        char asc[VARIANT_NAME_SIZE];
        ascname(e, asc, sizeof asc);
        int64_t t;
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

int buildfromscan(BulletinCatalog* catalog, int64_t last_read) {
    int new_count = 0;
    PlatFind f{};
    for (bool found = plat_findfirst(SCAN_PATTERN, &f); found; found = plat_findnext(&f)) {
        int n = scannumber(f.name);
        if (n < 1) continue;
        BulletinEntry& e = catalog->entry[n];
        const char* dot = std::strchr(f.name, '.');
        copyname(e.name, f.name, dot ? static_cast<size_t>(dot - f.name) : std::strlen(f.name));
        upcasestr(e.name);
        // BULLET1 and BULLET01 share a number: the later name stands, and
        // either file being newer makes the bulletin new.
        if (f.mtime > last_read && !e.is_new) {
            e.is_new = 1;
            ++new_count;
        }
    }
    return new_count;
}

}  // namespace

void ascname(const BulletinEntry& entry, char* out, int outsz) {
    if (outsz <= 0) return;
    variantname(entry.name, VARIANT_PLAIN, out, static_cast<size_t>(outsz));
}

int buildcatalog(BulletinCatalog* catalog, int64_t last_read) {
    // Names end at their first zero: clearing each name's first byte and
    // flag is as good as clearing the 13 KB record, at a hundredth the cost.
    for (BulletinEntry& e : catalog->entry) {
        e.name[0] = '\0';
        e.is_new = 0;
    }
    int fd = sharedopen(LIST_FILE, SHARE_READ);
    if (fd < 0) return buildfromscan(catalog, last_read);
    int new_count = buildfromlist(catalog, fd, last_read);
    plat_close(fd);
    return new_count;
}
