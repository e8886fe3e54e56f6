/*
 * Runs the platform's file services against real files in a temporary directory: DOS-style names
 * that must find files spelled in another case, share modes and record locks between two opens in
 * one process, and searches that report sizes and times. Tests that touch files make a
 * fake::TempDir first, and the relative names they then pass to the platform calls are looked up
 * inside it. The same object plants files and looks at the disk by exact spelling, so a result is
 * checked without going through the name matching under test. Tests that turn seconds into local
 * time set a ZoneGuard before they convert, because the C library's zone is shared by the whole
 * process.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>

#include "platform/files_internal.h"
#include "platform/platform.h"
#include "tests/fake/fake_platform.h"

namespace {

// Gives resolve_path's result as a string so that tables can compare it directly. The buffer holds
// 511 characters and the terminator, and a longer result would be cut.
std::string resolved(const char* path) {
    char out[512];
    resolve_path(path, out, sizeof out);
    return out;
}

// Sets a file's modification time with nanoseconds.
void settime(const std::string& path, time_t sec, long nsec) {
    // utimensat takes the access time first and the modification time second; both are set to the
    // same moment here.
    struct timespec ts[2];
    ts[0].tv_sec = sec;
    ts[0].tv_nsec = nsec;
    ts[1] = ts[0];
    // A failed ASSERT returns from this helper only, not from the test that called it, and it
    // needs a function that returns void.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
}

// Runs a test body in a fixed time zone and puts the old one back.
struct ZoneGuard {
    // Construct it before the first time conversion and keep it alive to the end of the test.
    // Guards change the environment of the whole process, so they must be undone in reverse order,
    // which scope gives.
    explicit ZoneGuard(const char* tz) {
        const char* old = std::getenv("TZ");
        had = old != nullptr;
        // The old value is copied because the pointer from getenv may no longer hold it once
        // setenv has run.
        if (had) saved = old;
        setenv("TZ", tz, 1);
        // Makes the C library read TZ again; localtime_r, for one, is not required to do so by
        // itself.
        tzset();
    }
    ~ZoneGuard() {
        if (had) setenv("TZ", saved.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    // Tells an unset TZ from an empty one: the two mean different zones, so the destructor has to
    // unset the first and write back the second.
    bool had = false;
    std::string saved;
};

// ---- resolve_path -----------------------------------------------------------

TEST(ResolvePath, FindsDoorNamesOnACaseSensitiveTree) {
    fake::TempDir tmp;
    // Relative names in the table resolve against this tree. The names abc and ABC both exist, so
    // the tree must lie on a case-sensitive file system.
    tmp.write("Data/User/name.dat", "x");
    tmp.write("abc", "lower");
    tmp.write("ABC", "upper");
    std::filesystem::create_directory(tmp.path + "Bulletins");

    struct Case {
        const char* in;
        const char* out;
    };
    // Each component is matched by itself, from the left. In DATA\MSGS\0007.MSG the first finds
    // Data, MSGS finds nothing, and from there on only the separators change.
    const Case cases[] = {
        {"DATA\\USER\\NAME.DAT", "Data/User/name.dat"},
        {"data/user/NAME.DAT", "Data/User/name.dat"},
        {"Data/User/name.dat", "Data/User/name.dat"},
        // An exact spelling wins over another case; otherwise the same one each time.
        {"abc", "abc"},
        {"ABC", "ABC"},
        {"Abc", "ABC"},
        // Missing components are kept as written, and so is all below them.
        {"DATA\\MSGS\\0007.MSG", "Data/MSGS/0007.MSG"},
        {"NOPE\\DATA\\USER", "NOPE/DATA/USER"},
        {"KVNOTES.USR", "KVNOTES.USR"},
        // Dots, doubled separators and trailing separators.
        {"DATA\\.\\..\\DATA\\USER\\", "Data/./../Data/User/"},
        {".\\BULLETINS\\", "./Bulletins/"},
        {"DATA\\\\USER", "Data/User"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(resolved(c.in), c.out) << c.in;

    // The absolute prefix already has the right case and forward slashes, and only the tail needs
    // matching; the next path has backslashes from its root on.
    std::string abs = tmp.path + "DATA\\USER\\NAME.DAT";
    EXPECT_EQ(resolved(abs.c_str()), tmp.path + "Data/User/name.dat");
    std::string back = tmp.path;
    for (char& ch : back) if (ch == '/') ch = '\\';
    back += "bulletins\\";
    EXPECT_EQ(resolved(back.c_str()), tmp.path + "Bulletins/");

    // The full answer is Data/User/name.dat. Eight bytes leave room for seven characters and the
    // terminator, so it ends at Data/Us and nothing is written past the buffer.
    char small[8];
    resolve_path("DATA\\USER\\NAME.DAT", small, sizeof small);
    EXPECT_STREQ(small, "Data/Us");
}

// A dangling link is still the name asked for: it is never taken for a
// file of another spelling.
TEST(ResolvePath, ADanglingLinkOfTheExactNameIsNotAnotherSpelling) {
    fake::TempDir tmp;
    tmp.write("X.TXT", "upper");
    ASSERT_EQ(symlink("nowhere", (tmp.path + "x.txt").c_str()), 0);
    // A check that follows links would find nothing at x.txt and go on to X.TXT. The open below
    // would then succeed on the wrong file instead of reporting PLAT_NOTFOUND.
    EXPECT_EQ(resolved("x.txt"), "x.txt");
    PlatError err = PLAT_OK;
    EXPECT_LT(plat_open("x.txt", PLAT_READ, PLAT_DENY_NONE, &err), 0);
    EXPECT_EQ(err, PLAT_NOTFOUND);
}

TEST(ResolvePath, DeleteAndIsdirGoThroughIt) {
    fake::TempDir tmp;
    tmp.write("Data/User/name.dat", "x");
    EXPECT_TRUE(plat_isdir("DATA\\USER\\"));
    EXPECT_TRUE(plat_isdir("data"));
    EXPECT_FALSE(plat_isdir("DATA\\USER\\NAME.DAT"));
    EXPECT_FALSE(plat_isdir("MISSING"));
    EXPECT_TRUE(plat_delete("DATA\\USER\\NAME.DAT"));
    EXPECT_FALSE(tmp.exists("Data/User/name.dat"));
    // The directories are still there but the file is gone, so a second delete reports failure.
    EXPECT_FALSE(plat_delete("DATA\\USER\\NAME.DAT"));
}

// ---- plat_open ----------------------------------------------------------------

int openshare(const char* path, PlatShare share, PlatError* err) {
    // A reader that denies writers asks for read access; the other share modes are opened for
    // reading and writing.
    PlatAccess access = share == PLAT_DENY_WRITE ? PLAT_READ : PLAT_READWRITE;
    return plat_open(path, access, share, err);
}

TEST(PlatOpen, SharingModesBetweenOpenFiles) {
    fake::TempDir tmp;
    tmp.write("kvnotes.lst", "BULLET01\r\n");
    struct Case {
        PlatShare first;
        PlatShare second;
        bool second_opens;
    };
    // PLAT_DENY_WRITE acts as a shared lock and PLAT_DENY_ALL as an exclusive one, while
    // PLAT_DENY_NONE takes no part. Two opens therefore clash when both deny something and at
    // least one of them denies all, whichever came first.
    const Case cases[] = {
        {PLAT_DENY_WRITE, PLAT_DENY_WRITE, true},   // two readers
        {PLAT_DENY_WRITE, PLAT_DENY_ALL, false},    // a writer while a reader reads
        {PLAT_DENY_ALL, PLAT_DENY_WRITE, false},    // a reader while a writer writes
        {PLAT_DENY_ALL, PLAT_DENY_ALL, false},
        {PLAT_DENY_NONE, PLAT_DENY_ALL, true},
        {PLAT_DENY_ALL, PLAT_DENY_NONE, true},
        {PLAT_DENY_WRITE, PLAT_DENY_NONE, true},
        {PLAT_DENY_NONE, PLAT_DENY_NONE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "first " << int(c.first) << " second " << int(c.second));
        // The error starts at a value other than the expected one, so the check also proves that
        // plat_open sets it on success.
        PlatError err = PLAT_FAILED;
        int a = openshare("KVNOTES.LST", c.first, &err);
        ASSERT_GE(a, 0);
        EXPECT_EQ(err, PLAT_OK);

        // POSIX hands out the lowest free number. Opening and closing here tells which number the
        // next open gets; if a refused open kept its descriptor, the later probe would get a
        // higher one.
        int spare = open("/dev/null", O_RDONLY);  // the next free descriptor
        close(spare);
        err = PLAT_OK;
        int b = openshare("KVNOTES.LST", c.second, &err);
        if (c.second_opens) {
            EXPECT_GE(b, 0);
            EXPECT_EQ(err, PLAT_OK);
            plat_close(b);
        } else {
            EXPECT_EQ(b, -1);
            EXPECT_EQ(err, PLAT_DENIED);
            // The refused open gave its descriptor back.
            int again = open("/dev/null", O_RDONLY);
            EXPECT_EQ(again, spare);
            close(again);
        }
        plat_close(a);
        // The share must end with the close, so the same second open now succeeds for all rows,
        // the refused ones included.
        b = openshare("KVNOTES.LST", c.second, &err);
        EXPECT_GE(b, 0) << "still refused once the first file is closed";
        plat_close(b);
    }
}

TEST(PlatOpen, MissingFilesAndDirectories) {
    fake::TempDir tmp;
    tmp.write("FILE.DAT", "x");
    std::filesystem::create_directory(tmp.path + "SUB");
    PlatError err = PLAT_OK;
    EXPECT_EQ(plat_open("MISSING.DAT", PLAT_READ, PLAT_DENY_WRITE, &err), -1);
    EXPECT_EQ(err, PLAT_NOTFOUND);
    err = PLAT_OK;
    // Creating makes the file but not the directories above it, so a missing parent is reported as
    // not found.
    EXPECT_EQ(plat_open("NODIR\\X.DAT", PLAT_WRITE_CREATE, PLAT_DENY_ALL, &err), -1);
    EXPECT_EQ(err, PLAT_NOTFOUND);
    err = PLAT_OK;
    // Here a regular file stands where a directory is needed; that too counts as not found, not as
    // a general failure.
    EXPECT_EQ(plat_open("FILE.DAT\\X.DAT", PLAT_READ, PLAT_DENY_WRITE, &err), -1);
    EXPECT_EQ(err, PLAT_NOTFOUND);
    err = PLAT_OK;
    EXPECT_EQ(plat_open("SUB", PLAT_READ, PLAT_DENY_WRITE, &err), -1);
    EXPECT_EQ(err, PLAT_FAILED);
    // The error pointer may be null when the caller does not want the reason.
    EXPECT_EQ(plat_open("MISSING.DAT", PLAT_READ, PLAT_DENY_NONE, nullptr), -1);
    EXPECT_FALSE(tmp.exists("MISSING.DAT"));
}

// Anything but a regular file could never end (a device) or never answer (a
// FIFO with an idle writer): each is refused like a directory, at once.
TEST(PlatOpen, OnlyRegularFiles) {
    fake::TempDir tmp;
    ASSERT_EQ(symlink("/dev/zero", (tmp.path + "ZERO.LST").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", (tmp.path + "NULL.DAT").c_str()), 0);
    ASSERT_EQ(mkfifo((tmp.path + "IDLE.FIFO").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((tmp.path + "NOBODY.FIFO").c_str(), 0600), 0);
    // Linux lets a FIFO be opened for both directions without a partner. This handle is the idle
    // writer: a reader of IDLE.FIFO could open it and then wait forever, while on NOBODY.FIFO a
    // blocking open would itself wait.
    const int writer = open((tmp.path + "IDLE.FIFO").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%sSOCKET", tmp.path.c_str());
    // Where the socket cannot be bound there is no SOCKET file to try, and the loop skips that
    // name.
    const bool bound = bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0;
    tmp.write("REAL.DAT", "x");
    ASSERT_EQ(symlink((tmp.path + "REAL.DAT").c_str(), (tmp.path + "LINK.DAT").c_str()), 0);

    for (const char* name : {"ZERO.LST", "NULL.DAT", "IDLE.FIFO", "NOBODY.FIFO", "SOCKET"}) {
        if (std::string(name) == "SOCKET" && !bound) continue;
        for (PlatAccess access : {PLAT_READ, PLAT_READWRITE, PLAT_WRITE_CREATE, PLAT_WRITE_APPEND}) {
            SCOPED_TRACE(std::string(name) + " access " + std::to_string(access));
            PlatError err = PLAT_OK;
            EXPECT_EQ(plat_open(name, access, PLAT_DENY_WRITE, &err), -1);
            // Which error is given is left open here; it must just not be PLAT_OK.
            EXPECT_NE(err, PLAT_OK);
        }
    }
    // A link to a regular file is still that file.
    const int fd = plat_open("LINK.DAT", PLAT_READ, PLAT_DENY_WRITE, nullptr);
    EXPECT_GE(fd, 0);
    plat_close(fd);
    close(writer);
    close(sock);
}

// A sparse file past 4 GiB keeps its whole length through the platform.
TEST(PlatOpen, LengthsAndOffsetsPastFourGigabytes) {
    fake::TempDir tmp;
    tmp.write("BIG.DAT", "");
    // That is 4294967301. Cut to 32 bits it would be 5, so a narrow type anywhere on the way shows
    // at once.
    const uint64_t big = (uint64_t{1} << 32) + 5;
    int fd = plat_open("BIG.DAT", PLAT_READWRITE, PLAT_DENY_ALL, nullptr);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(plat_truncate(fd, big));
    EXPECT_EQ(plat_length(fd), static_cast<int64_t>(big));
    // The byte written at big - 1 is the last one of the file, so the length stays the same
    // afterwards. A seek cut to 32 bits would land on offset 4.
    EXPECT_EQ(plat_seek(fd, big - 1), static_cast<int64_t>(big - 1));
    EXPECT_EQ(plat_write(fd, "z", 1), 1);
    EXPECT_EQ(plat_length(fd), static_cast<int64_t>(big));
    plat_close(fd);
}

TEST(PlatOpen, CreatesKeepsAndAppends) {
    fake::TempDir tmp;
    // New files are asked for with mode 0666, and a mask of 022 leaves the 0644 checked below. The
    // mask belongs to the process, so it is put back at the end.
    mode_t old_mask = umask(022);
    tmp.write("msgs/n001.msg", "old");

    int fd = plat_open("KVNOTES.USR", PLAT_WRITE_CREATE, PLAT_DENY_ALL, nullptr);
    ASSERT_GE(fd, 0);
    // The descriptor must not pass to a program started with exec.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(plat_write(fd, "abcdef", 6), 6);
    plat_close(fd);
    struct stat st;
    ASSERT_EQ(stat((tmp.path + "KVNOTES.USR").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // Contents stay; writing, seeking, length and truncation work on the handle.
    fd = plat_open("kvnotes.usr", PLAT_WRITE_CREATE, PLAT_DENY_ALL, nullptr);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(plat_length(fd), 6);
    // Traced through: abcdef, then X at offset 2 gives abXdef, and cutting to four bytes leaves
    // abXd.
    EXPECT_EQ(plat_seek(fd, 2), 2);
    EXPECT_EQ(plat_write(fd, "X", 1), 1);
    EXPECT_TRUE(plat_truncate(fd, 4));
    plat_close(fd);
    EXPECT_EQ(tmp.read("KVNOTES.USR"), "abXd");

    // An existing file in another case is the one written, not a new twin.
    fd = plat_open("MSGS\\N001.MSG", PLAT_WRITE_APPEND, PLAT_DENY_ALL, nullptr);
    ASSERT_GE(fd, 0);
    // The seek succeeds but has no effect on where the data goes: an append handle writes at the
    // end, so old stays in front of +new.
    EXPECT_EQ(plat_seek(fd, 0), 0);
    EXPECT_EQ(plat_write(fd, "+new", 4), 4);
    plat_close(fd);
    EXPECT_EQ(tmp.read("msgs/n001.msg"), "old+new");
    EXPECT_FALSE(tmp.exists("msgs/N001.MSG"));

    fd = plat_open("MSGS\\N001.MSG", PLAT_READ, PLAT_DENY_WRITE, nullptr);
    ASSERT_GE(fd, 0);
    // The zeroed buffer ends the seven bytes read with a terminator, which the string comparison
    // needs.
    char buf[16] = {};
    EXPECT_EQ(plat_read(fd, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "old+new");
    plat_close(fd);
    umask(old_mask);
}

// ---- Record locks ---------------------------------------------------------------

TEST(RecordLocks, RefuseOtherOpenFilesAndKeepTheirOwn) {
    fake::TempDir tmp;
    tmp.write("NODE.DAB", std::string(30, '\0'));
    // Both opens are in one process, so these checks hold only if a lock belongs to the open file.
    // Classic fcntl locks belong to the process and would let the second handle through.
    int a = plat_open("NODE.DAB", PLAT_READWRITE, PLAT_DENY_NONE, nullptr);
    int b = plat_open("NODE.DAB", PLAT_READWRITE, PLAT_DENY_NONE, nullptr);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    char rec[15];

    ASSERT_TRUE(plat_lock(a, 15, 15));
    EXPECT_FALSE(plat_lock(b, 15, 15));
    // The locked range is bytes 15 to 29, so a single byte at 20 is inside it.
    EXPECT_FALSE(plat_lock(b, 20, 1));
    EXPECT_EQ(plat_read_at(b, 15, rec, 15), -1);
    EXPECT_EQ(plat_read_at(b, 10, rec, 10), -1);  // overlaps the locked record
    EXPECT_EQ(plat_read_at(b, 0, rec, 15), 15);   // the record before is free

    // The holder reads and writes its own record; its lock survives that.
    EXPECT_EQ(plat_read_at(a, 15, rec, 15), 15);
    EXPECT_EQ(plat_write_at(a, 15, "NODE-TWO-RECORD", 15), 15);
    EXPECT_EQ(plat_read_at(a, 15, rec, 15), 15);
    EXPECT_EQ(std::string(rec, 15), "NODE-TWO-RECORD");
    // Had the holder's own read or write taken a brief lock on this range and released it, the
    // long lock would have gone with it, and this call would succeed.
    EXPECT_FALSE(plat_lock(b, 15, 15));
    EXPECT_EQ(plat_read_at(b, 15, rec, 15), -1);

    // A lock held by the other file still refuses the holder's wider reads.
    ASSERT_TRUE(plat_lock(b, 0, 15));
    EXPECT_EQ(plat_read_at(a, 0, rec, 15), -1);
    // Bytes 10 to 19 lie half in the other file's record and half in the holder's own. The foreign
    // half is enough to refuse the read, and once that lock is released the same read goes
    // through.
    EXPECT_EQ(plat_read_at(a, 10, rec, 10), -1);
    plat_unlock(b, 0, 15);
    EXPECT_EQ(plat_read_at(a, 10, rec, 10), 10);

    plat_unlock(a, 15, 15);
    EXPECT_EQ(plat_read_at(b, 15, rec, 15), 15);
    EXPECT_TRUE(plat_lock(b, 15, 15));
    plat_unlock(b, 15, 15);

    // A brief read lock is gone once the read is done: the other file can
    // lock the record straight after.
    EXPECT_EQ(plat_read_at(a, 0, rec, 15), 15);
    EXPECT_TRUE(plat_lock(b, 0, 15));
    plat_unlock(b, 0, 15);

    // Closing a file gives its locks back.
    ASSERT_TRUE(plat_lock(a, 0, 15));
    // No unlock comes first: the close alone has to release the range.
    plat_close(a);
    EXPECT_TRUE(plat_lock(b, 0, 15));
    EXPECT_EQ(plat_read_at(b, 0, rec, 15), 15);
    plat_close(b);
}

// ---- Directory search and local time ------------------------------------------------

constexpr uint16_t dosdate(int y, int m, int d) { return static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d); }
// Seconds are kept in units of two, so 3:43:22 becomes 6144 + 1376 + 11 = 7531. An odd second
// would lose its last bit here, which is why the expected times are even.
constexpr uint16_t dostime(int h, int m, int s) { return static_cast<uint16_t>((h << 11) | (m << 5) | (s / 2)); }

TEST(FindFirst, OrdinaryFilesWithRoundedLocalTimes) {
    // In a POSIX zone string the sign is reversed: minus 5:30 means five and a half hours ahead of
    // UTC.
    ZoneGuard zone("KVT-5:30");
    fake::TempDir tmp;
    tmp.write("BULLET01.ASC", "0123456789");
    tmp.write("bullet7.asc", "x");
    tmp.write("BULLET9.ASC", "");
    tmp.write("BULLET10.ASC", "");
    tmp.write(".BULLET02.ASC", "hidden");
    tmp.write("BULLET123.ASC", "too long");
    tmp.write("BULLET05.ANS", "other extension");
    std::filesystem::create_directory(tmp.path + "BULLET03.ASC");
    // 1700000000 is 2023-11-14 22:13:20 UTC, 2023-11-15 03:43:20 here.
    settime(tmp.path + "BULLET01.ASC", 1700000001, 0);
    // Half a second past an even second still goes up to :22. Rounding to the nearest would give
    // :20.
    settime(tmp.path + "bullet7.asc", 1700000000, 500000000);
    settime(tmp.path + "BULLET9.ASC", 1700000000, 0);
    settime(tmp.path + "BULLET10.ASC", 1700000039, 0);  // 03:43:59 rounds into the next minute

    struct Want {
        uint16_t date;
        uint16_t time;
        uint32_t size;
    };
    const std::pair<std::string, Want> wanted[] = {
        {"BULLET01.ASC", {dosdate(2023, 11, 15), dostime(3, 43, 22), 10}},
        {"bullet7.asc", {dosdate(2023, 11, 15), dostime(3, 43, 22), 1}},
        {"BULLET9.ASC", {dosdate(2023, 11, 15), dostime(3, 43, 20), 0}},
        {"BULLET10.ASC", {dosdate(2023, 11, 15), dostime(3, 44, 0), 0}},
    };

    PlatFind f;
    std::set<std::string> seen;
    // Two question marks match one or two characters, so BULLET9.ASC is found and BULLET123.ASC is
    // not. The order of a directory is not fixed, hence a set of names instead of a list.
    for (bool more = plat_findfirst("BULLET??.ASC", &f); more; more = plat_findnext(&f)) {
        seen.insert(f.name);
        bool known = false;
        for (const auto& [name, want] : wanted) {
            if (name != f.name) continue;
            known = true;
            uint16_t date, time;
            plat_dosstamp(f.mtime, &date, &time);
            EXPECT_EQ(date, want.date) << name;
            EXPECT_EQ(time, want.time) << name;
            EXPECT_EQ(f.size, want.size) << name;
        }
        // Catches the hidden file, the directory and the names that do not fit the pattern, should
        // the search return one of them.
        EXPECT_TRUE(known) << f.name;
    }
    EXPECT_EQ(seen.size(), 4u);
    // A search that runs to its end closes the directory itself; plat_findclose is needed only by
    // a caller that stops earlier.
    EXPECT_EQ(f.dir, nullptr);

    // The stamp goes back through the same zone to the rounded second.
    EXPECT_EQ(plat_local_to_time(2023, 11, 15, 3, 43, 22), 1700000002);
}

TEST(FindFirst, DirectoryPartsAndEmptySearches) {
    fake::TempDir tmp;
    tmp.write("Msgs/0007.msg", "hello");
    tmp.write("Msgs/n001.msg", "node");
    PlatFind f;
    ASSERT_TRUE(plat_findfirst("MSGS\\0007.MSG", &f));
    EXPECT_STREQ(f.name, "0007.msg");
    EXPECT_EQ(f.size, 5u);
    // A name without wildcards goes through the same search and yields one match.
    EXPECT_FALSE(plat_findnext(&f));

    std::string abs = tmp.path + "MSGS\\N*.*";
    ASSERT_TRUE(plat_findfirst(abs.c_str(), &f));
    EXPECT_STREQ(f.name, "n001.msg");
    plat_findclose(&f);
    EXPECT_EQ(f.dir, nullptr);

    EXPECT_FALSE(plat_findfirst("MSGS\\0008.MSG", &f));
    EXPECT_EQ(f.dir, nullptr);
    EXPECT_FALSE(plat_findfirst("NOWHERE\\*.*", &f));
    EXPECT_EQ(f.dir, nullptr);
    EXPECT_FALSE(plat_findfirst("MSGS", &f));  // a directory is not an ordinary file
    tmp.write(".hidden", "x");
    // Naming a dot file in full does not bring it out either.
    EXPECT_FALSE(plat_findfirst(".HIDDEN", &f));
}

// Modification times are the seconds themselves, 64-bit; only the DOS
// stamp, which cannot hold them, is held at its first or last day.
TEST(FindFirst, FileTimesBefore1980AndPast2038And2106) {
    ZoneGuard zone("UTC0");
    fake::TempDir tmp;
    struct Case {
        const char* name;
        time_t set;
        int64_t mtime;
        uint16_t date, time;
    };
    // Odd seconds go up to even ones before the stamp is made, so 4294967295 becomes 4294967296,
    // past what 32 bits hold. The year has seven bits counted from 1980, which makes 2107 the
    // last: the file of 2200 gets that year's final two-second step, and those before 1980 get its
    // first midnight.
    const Case cases[] = {
        {"A1969.ASC", -100000, -100000, dosdate(1980, 1, 1), 0},
        {"A1975.ASC", 157766401, 157766402, dosdate(1980, 1, 1), 0},
        {"A2038.ASC", 2147483648, 2147483648, dosdate(2038, 1, 19), dostime(3, 14, 8)},
        {"A2106.ASC", 4294967295, 4294967296, dosdate(2106, 2, 7), dostime(6, 28, 16)},
        {"A2200.ASC", 7258118400, 7258118400, dosdate(2107, 12, 31), dostime(23, 59, 58)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tmp.write(c.name, "x");
        settime(tmp.path + c.name, c.set, 0);
        PlatFind f;
        ASSERT_TRUE(plat_findfirst(c.name, &f));
        // Closing gives up the directory but leaves the entry's fields, so the time can still be
        // read below.
        plat_findclose(&f);
        EXPECT_EQ(f.mtime, c.mtime);
        uint16_t date, time;
        plat_dosstamp(f.mtime, &date, &time);
        EXPECT_EQ(date, c.date);
        EXPECT_EQ(time, c.time);
    }
    // One second past the largest signed 32-bit time; the last check does the same for unsigned 32
    // bits.
    EXPECT_EQ(plat_local_to_time(2038, 1, 19, 3, 14, 8), int64_t{1} << 31);
    EXPECT_EQ(plat_local_to_time(2100, 1, 1, 0, 0, 0), 4102444800);
    EXPECT_EQ(plat_local_to_time(2106, 2, 7, 6, 28, 16), int64_t{1} << 32);
}

TEST(LocalToTime, FollowsSummerTime) {
    // Five hours behind UTC in winter and four from the second Sunday in March to the first in
    // November. The offset must come from the date being converted: noon in January is 17:00 UTC,
    // noon in July 16:00.
    ZoneGuard zone("KVS5KVD,M3.2.0,M11.1.0");
    EXPECT_EQ(plat_local_to_time(2023, 1, 15, 12, 0, 0), 1673802000);  // 17:00 UTC
    EXPECT_EQ(plat_local_to_time(2023, 7, 1, 12, 0, 0), 1688227200);   // 16:00 UTC
    EXPECT_EQ(plat_local_to_time(1980, 1, 1, 0, 0, 0), 315550800);
}

}  // namespace
