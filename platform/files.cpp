// Files on Linux: DOS share modes through whole-file flock locks, DOS byte
// range locks through open-file-description record locks, and DOS names
// found on a file system that tells upper from lower case.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/files_internal.h"
#include "platform/platform.h"
#include "platform/syscalls_internal.h"

namespace {

constexpr size_t PATH_SIZE = 4096;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameignoringcase(const char* a, const char* b, size_t blen) {
    size_t i = 0;
    for (; i < blen; i++) {
        if (a[i] == '\0' || lower(a[i]) != lower(b[i])) return false;
    }
    return a[i] == '\0';
}

bool issep(char c) { return c == '/' || c == '\\'; }

// Appends n bytes of s to buf (holding *len bytes), keeping room for the
// terminating zero; false when it did not fit whole.
bool append(char* buf, size_t size, size_t* len, const char* s, size_t n) {
    size_t room = size - 1 - *len;
    size_t take = n < room ? n : room;
    std::memcpy(buf + *len, s, take);
    *len += take;
    buf[*len] = '\0';
    return take == n;
}

enum class Entry { EXACT, OTHER_CASE, NONE };

// Looks for the entry name (n bytes) in directory dir ("" for the current
// one): exact first, then ignoring case, copying that spelling into found.
Entry findentry(const char* dir, const char* name, size_t n, char* found, size_t foundsz) {
    std::array<char, PATH_SIZE + 256> probe;
    const char* base = dir[0] ? dir : "./";
    const size_t blen = std::strlen(base);
    if (blen + n >= probe.size()) return Entry::NONE;
    std::memcpy(probe.data(), base, blen);
    std::memcpy(probe.data() + blen, name, n);
    probe[blen + n] = '\0';
    struct stat st;
    if (sys.fstatat(AT_FDCWD, probe.data(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Entry::EXACT;

    DIR* d = sys.opendir(dir[0] ? dir : ".");
    if (!d) return Entry::NONE;
    bool any = false;
    while (struct dirent* e = readdir(d)) {
        if (!sameignoringcase(e->d_name, name, n)) continue;
        // Several spellings of one name: take the same one every time.
        if (!any || std::strcmp(e->d_name, found) < 0) {
            std::snprintf(found, foundsz, "%s", e->d_name);
            any = true;
        }
    }
    closedir(d);
    return any ? Entry::OTHER_CASE : Entry::NONE;
}

// ---- Record locks held through plat_lock -----------------------------------

// A brief read lock taken by this same open file over a range it holds
// write-locked would turn that lock into a read lock and then drop it, so
// plat_read_at must know the ranges this process holds.
struct HeldLock {
    int fd;
    uint32_t offset;
    uint32_t length;
};
constexpr int HELD_LOCKS = 16;
std::array<HeldLock, HELD_LOCKS> held{};
int held_count = 0;

bool overlapsheld(int fd, uint64_t offset, uint64_t length) {
    for (int i = 0; i < held_count; i++) {
        const HeldLock& h = held[static_cast<size_t>(i)];
        if (h.fd == fd && offset < uint64_t{h.offset} + h.length && h.offset < offset + length)
            return true;
    }
    return false;
}

void dropheld(int i) {
    held[static_cast<size_t>(i)] = held[static_cast<size_t>(held_count - 1)];
    held_count--;
}

// Open-file-description locks need l_pid 0.
struct flock lockrange(short type, uint64_t offset, uint64_t length) {
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0;
    return fl;
}

bool setlock(int fd, short type, uint64_t offset, uint64_t length) {
    struct flock fl = lockrange(type, offset, length);
    return sys.fcntl_lock(fd, F_OFD_SETLK, &fl) == 0;
}

// True when an open file other than fd holds a lock on the range.
bool lockedbyother(int fd, uint64_t offset, uint64_t length) {
    struct flock fl = lockrange(F_RDLCK, offset, length);
    if (sys.fcntl_lock(fd, F_OFD_GETLK, &fl) != 0) return true;
    return fl.l_type != F_UNLCK;
}

long preadall(int fd, uint32_t offset, void* buf, size_t n) {
    for (;;) {
        ssize_t r = sys.pread(fd, buf, n, static_cast<off_t>(offset));
        if (r >= 0) return static_cast<long>(r);
        if (errno != EINTR) return -1;
    }
}

// ---- Directory search ------------------------------------------------------


// One part (name or extension) of a DOS name against its pattern part.
bool matchpart(const char* p, size_t plen, const char* s, size_t slen) {
    size_t j = 0;
    for (size_t i = 0; i < plen; i++) {
        if (p[i] == '*') return true;
        if (p[i] == '?') {
            if (j < slen) j++;
            continue;
        }
        if (j >= slen || lower(p[i]) != lower(s[j])) return false;
        j++;
    }
    return j == slen;
}

void splitname(const char* s, size_t* baselen, const char** ext, size_t* extlen) {
    const char* dot = std::strrchr(s, '.');
    size_t len = std::strlen(s);
    if (dot) {
        *baselen = static_cast<size_t>(dot - s);
        *ext = dot + 1;
        *extlen = len - *baselen - 1;
    } else {
        *baselen = len;
        *ext = s + len;
        *extlen = 0;
    }
}

}  // namespace

// ---- Names -----------------------------------------------------------------

bool dos_wildmatch(const char* pattern, const char* name) {
    if (!pattern || !name) return false;
    size_t pbase, nbase, pext, next;
    const char* pe;
    const char* ne;
    splitname(pattern, &pbase, &pe, &pext);
    splitname(name, &nbase, &ne, &next);
    return matchpart(pattern, pbase, name, nbase) && matchpart(pe, pext, ne, next);
}

void resolve_path(const char* path, char* out, size_t outsz) {
    if (!out || outsz == 0) return;
    out[0] = '\0';
    if (!path) return;

    std::array<char, PATH_SIZE> res;
    res[0] = '\0';
    size_t len = 0;
    const char* p = path;
    if (issep(*p)) append(res.data(), res.size(), &len, "/", 1);
    bool missing = false;  // a component was not found: nothing below it exists
    while (*p) {
        while (issep(*p)) p++;
        if (!*p) break;
        const char* comp = p;
        p += std::strcspn(p, "/\\");
        const size_t n = static_cast<size_t>(p - comp);

        const bool dots = (n == 1 && comp[0] == '.') || (n == 2 && comp[0] == '.' && comp[1] == '.');
        std::array<char, 256> found;
        found[0] = '\0';
        Entry e = Entry::EXACT;
        if (!missing && !dots && n < found.size()) e = findentry(res.data(), comp, n, found.data(), found.size());
        if (e == Entry::NONE) missing = true;
        bool ok = e == Entry::OTHER_CASE
                      ? append(res.data(), res.size(), &len, found.data(), std::strlen(found.data()))
                      : append(res.data(), res.size(), &len, comp, n);
        if (ok && *p) ok = append(res.data(), res.size(), &len, "/", 1);
        if (!ok) break;
    }
    const size_t take = len < outsz - 1 ? len : outsz - 1;
    std::memcpy(out, res.data(), take);
    out[take] = '\0';
}

// ---- Open and plain file operations ------------------------------------------

namespace {

// The error of the last open, read, write, seek or length that failed.
int file_errno = 0;

}  // namespace

const char* plat_file_error() { return file_errno ? std::strerror(file_errno) : "no error"; }

int plat_open(const char* path, PlatAccess access, PlatShare share, PlatError* err) {
    PlatError dummy;
    if (!err) err = &dummy;
    *err = PLAT_FAILED;
    if (!path) return -1;

    std::array<char, PATH_SIZE> real;
    resolve_path(path, real.data(), real.size());

    int flags = O_CLOEXEC | O_NONBLOCK;  // no wait on a FIFO; cleared below
    switch (access) {
    case PLAT_READ: flags |= O_RDONLY; break;
    case PLAT_READWRITE: flags |= O_RDWR; break;
    case PLAT_WRITE_CREATE: flags |= O_WRONLY | O_CREAT; break;
    case PLAT_WRITE_APPEND: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    default: return -1;
    }

    // A file created by another machine at the same moment can make a
    // creating open fail with EEXIST on a network file system; the file is
    // there now, so open it as it is (and create it again, should it have
    // gone in between). Bounded: a few rounds of that race at most.
    int fd = -1;
    int opening = flags;
    for (int round = 0; round < 8; round++) {
        do {
            fd = sys.open(real.data(), opening, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0 || !(flags & O_CREAT)) break;
        if (errno == EEXIST) {
            opening = flags & ~O_CREAT;
        } else if (errno == ENOENT && opening != flags) {
            opening = flags;
        } else {
            break;
        }
    }
    if (fd < 0) {
        file_errno = errno;
        *err = (errno == ENOENT || errno == ENOTDIR) ? PLAT_NOTFOUND : PLAT_FAILED;
        return -1;
    }

    // Only regular files: a directory, device, FIFO or socket may never end
    // or never answer, so it fails like a file that cannot be opened.
    struct stat st;
    const bool statted = sys.fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        file_errno = !statted ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        sys.close(fd);
        return -1;
    }
    // The status flags it was opened with, less O_NONBLOCK: no F_GETFL needed.
    sys.fcntl(fd, F_SETFL, flags & O_APPEND);

    // A share mode is a flock. Over a network file system such as GlusterFS
    // a flock also counts as a record lock on the whole file, so a file gets
    // share modes or record locks, never both: NODE.DAB is opened deny-none
    // and only ever record-locked.
    int how = share == PLAT_DENY_ALL ? LOCK_EX : share == PLAT_DENY_WRITE ? LOCK_SH : 0;
    if (how) {
        int rc;
        do {
            rc = sys.flock(fd, how | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            file_errno = errno;
            *err = errno == EWOULDBLOCK ? PLAT_DENIED : PLAT_FAILED;
            sys.close(fd);
            return -1;
        }
    }
    *err = PLAT_OK;
    return fd;
}

long plat_read(int fd, void* buf, size_t n) {
    for (;;) {
        ssize_t r = sys.read(fd, buf, n);
        if (r >= 0) return static_cast<long>(r);
        if (errno != EINTR) {
            file_errno = errno;
            return -1;
        }
    }
}

namespace {

// Writes all n bytes, at offset when it is not negative; a short count only
// when the file refuses more.
long writeallat(int fd, const void* buf, size_t n, off_t offset) {
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < n) {
        ssize_t w = offset < 0 ? sys.write(fd, p + done, n - done)
                               : sys.pwrite(fd, p + done, n - done, offset + static_cast<off_t>(done));
        if (w > 0) {
            done += static_cast<size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else {
            // A write that took nothing without an error: the disk is full.
            file_errno = w < 0 ? errno : ENOSPC;
            return done ? static_cast<long>(done) : -1;
        }
    }
    return static_cast<long>(done);
}

}  // namespace

long plat_write(int fd, const void* buf, size_t n) { return writeallat(fd, buf, n, -1); }

int64_t plat_seek(int fd, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return -1;
    off_t r = sys.lseek(fd, static_cast<off_t>(offset), SEEK_SET);
    if (r < 0) file_errno = errno;
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t plat_length(int fd) {
    struct stat st;
    if (sys.fstat(fd, &st) != 0) {
        file_errno = errno;
        return -1;
    }
    return static_cast<int64_t>(st.st_size);
}

bool plat_truncate(int fd, uint64_t length) {
    if (length > static_cast<uint64_t>(INT64_MAX)) return false;
    int rc;
    do {
        rc = sys.ftruncate(fd, static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

void plat_close(int fd) {
    if (fd < 0) return;
    for (int i = held_count - 1; i >= 0; i--) {
        if (held[static_cast<size_t>(i)].fd == fd) dropheld(i);
    }
    sys.close(fd);
}

bool plat_delete(const char* path) {
    if (!path) return false;
    std::array<char, PATH_SIZE> real;
    resolve_path(path, real.data(), real.size());
    return sys.unlink(real.data()) == 0;
}

bool plat_isdir(const char* path) {
    if (!path) return false;
    std::array<char, PATH_SIZE> real;
    resolve_path(path, real.data(), real.size());
    struct stat st;
    return sys.stat(real.data(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- Record locks ------------------------------------------------------------

bool plat_lock(int fd, uint32_t offset, uint32_t length) {
    if (length == 0) return true;  // a zero length would mean "to the end" here
    if (held_count >= HELD_LOCKS) return false;
    if (!setlock(fd, F_WRLCK, offset, length)) return false;
    held[static_cast<size_t>(held_count++)] = HeldLock{fd, offset, length};
    return true;
}

void plat_unlock(int fd, uint32_t offset, uint32_t length) {
    if (length == 0) return;
    setlock(fd, F_UNLCK, offset, length);
    const uint64_t end = uint64_t{offset} + length;
    for (int i = held_count - 1; i >= 0; i--) {
        const HeldLock& h = held[static_cast<size_t>(i)];
        if (h.fd == fd && h.offset >= offset && uint64_t{h.offset} + h.length <= end) dropheld(i);
    }
}

long plat_read_at(int fd, uint32_t offset, void* buf, size_t n) {
    if (n == 0) return 0;
    if (overlapsheld(fd, offset, n)) {
        // Our own lock keeps other writers out; only test for the rest.
        if (lockedbyother(fd, offset, n)) return -1;
        return preadall(fd, offset, buf, n);
    }
    if (!setlock(fd, F_RDLCK, offset, n)) return -1;
    long r = preadall(fd, offset, buf, n);
    setlock(fd, F_UNLCK, offset, n);
    return r;
}

long plat_write_at(int fd, uint32_t offset, const void* buf, size_t n) {
    return writeallat(fd, buf, n, static_cast<off_t>(offset));
}

// ---- Directory search ----------------------------------------------------------

namespace {

void fillmatch(PlatFind* f, const char* name, const struct stat& st) {
    // Copied, not formatted: a search may fill this for every file it finds.
    const size_t n = strnlen(name, sizeof f->name - 1);
    std::memcpy(f->name, name, n);
    f->name[n] = '\0';
    time_t t = st.st_mtim.tv_sec + (st.st_mtim.tv_nsec > 0 ? 1 : 0);
    if (t & 1) t += 1;
    f->mtime = static_cast<int64_t>(t);
    f->size = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
}

}  // namespace

void plat_dosstamp(int64_t mtime, uint16_t* date, uint16_t* time) {
    // Asked for, not made for every match: the local-time conversion is
    // most of what a directory search would cost.
    time_t t = static_cast<time_t>(mtime);
    struct tm tm{};
    if (!localtime_r(&t, &tm)) {
        *date = (1 << 5) | 1;
        *time = 0;
        return;
    }
    if (tm.tm_sec & 1) {
        t += 1;
        localtime_r(&t, &tm);
    }
    const int year = tm.tm_year + 1900;
    if (year < 1980) {
        *date = (1 << 5) | 1;
        *time = 0;
    } else if (year > 2107) {
        *date = (127 << 9) | (12 << 5) | 31;
        *time = (23 << 11) | (59 << 5) | 29;
    } else {
        *date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
        *time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    }
}

bool plat_findfirst(const char* pattern, PlatFind* f) {
    if (!f) return false;
    f->dir = nullptr;
    f->name[0] = '\0';
    f->pattern[0] = '\0';
    if (!pattern) return false;

    const char* slash = std::strrchr(pattern, '/');
    const char* backslash = std::strrchr(pattern, '\\');
    const char* last = !slash ? backslash : !backslash ? slash : slash > backslash ? slash : backslash;
    const char* namepart = last ? last + 1 : pattern;
    const size_t partlen = std::strlen(namepart);
    if (partlen >= sizeof f->pattern) return false;

    // A plain name is one lookup, not a scan of the whole directory.
    if (!std::strpbrk(namepart, "*?")) {
        std::array<char, PATH_SIZE> real;
        resolve_path(pattern, real.data(), real.size());
        const char* base = std::strrchr(real.data(), '/');
        base = base ? base + 1 : real.data();
        struct stat st;
        if (base[0] == '\0' || base[0] == '.' || sys.stat(real.data(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        fillmatch(f, base, st);
        return true;
    }

    std::memcpy(f->pattern, namepart, partlen + 1);
    std::array<char, PATH_SIZE> dir;
    if (last) {
        std::array<char, PATH_SIZE> given;
        const size_t n = static_cast<size_t>(last - pattern) + 1;
        if (n >= given.size()) return false;
        std::memcpy(given.data(), pattern, n);
        given[n] = '\0';
        resolve_path(given.data(), dir.data(), dir.size());
    } else {
        std::snprintf(dir.data(), dir.size(), ".");
    }
    DIR* d = sys.opendir(dir.data());
    if (!d) return false;
    f->dir = d;
    return plat_findnext(f);
}

bool plat_findnext(PlatFind* f) {
    if (!f || !f->dir) return false;
    DIR* d = static_cast<DIR*>(f->dir);
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        if (!dos_wildmatch(f->pattern, e->d_name)) continue;
        struct stat st;
        if (sys.fstatat(dirfd(d), e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        fillmatch(f, e->d_name, st);
        return true;
    }
    plat_findclose(f);
    return false;
}

void plat_findclose(PlatFind* f) {
    if (!f || !f->dir) return;
    closedir(static_cast<DIR*>(f->dir));
    f->dir = nullptr;
}
