// The read marks: each user's record of KVNOTES.USR, read at the start of
// a call and written at its end.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "kit/context/context.h"
#include "kit/host/host.h"
#include "kit/output/output.h"
#include "platform/platform.h"

namespace {

constexpr const char* MARK_FILE = "KVNOTES.USR";


uint32_t markoffset() { return static_cast<uint32_t>(ctx.caller_number - 1) * MARK_RECORD_SIZE; }

bool seeseverythingnew() { return hasflag(ctx.restriction_flags, 'G'); }

// Zero bytes appended past the old end of the file are empty records, so a
// write that stops part way leaves no other user's record touched.
bool appendempty(int fd, uint32_t from, uint32_t count) {
    static const uint8_t zeros[MARK_RECORD_SIZE * 64] = {};
    if (plat_seek(fd, from) != int64_t{from}) return false;
    while (count > 0) {
        uint32_t n = count < sizeof zeros ? count : static_cast<uint32_t>(sizeof zeros);
        if (plat_write(fd, zeros, n) != static_cast<long>(n)) return false;
        count -= n;
    }
    return true;
}

}  // namespace

void packmark(const ReadMarkRecord& record, uint8_t* bytes) {
    std::memcpy(bytes, record.user_name, MARK_NAME_SIZE);
    const uint32_t t = record.read_time;
    bytes[25] = static_cast<uint8_t>(t);
    bytes[26] = static_cast<uint8_t>(t >> 8);
    bytes[27] = static_cast<uint8_t>(t >> 16);
    bytes[28] = static_cast<uint8_t>(t >> 24);
}

ReadMarkRecord unpackmark(const uint8_t* bytes) {
    ReadMarkRecord r{};
    std::memcpy(r.user_name, bytes, MARK_NAME_SIZE);
    const uint32_t t = uint32_t{bytes[25]} | uint32_t{bytes[26]} << 8 | uint32_t{bytes[27]} << 16 |
                       uint32_t{bytes[28]} << 24;
    r.read_time = t;
    return r;
}

int64_t readmark() {
    // Users are numbered from 1; number 0 has no record.
    if (ctx.caller_number == 0) return 0;
    int fd = sharedopen(MARK_FILE, SHARE_READ);
    if (fd < 0) return 0;

    const uint32_t offset = markoffset();
    uint8_t rec[MARK_RECORD_SIZE];
    bool whole = false;
    const int64_t len = plat_length(fd);
    // A record cut short by the end of the file counts as none.
    if (len >= 0 && static_cast<uint64_t>(len) >= uint64_t{offset} + MARK_RECORD_SIZE &&
        plat_seek(fd, offset) == int64_t{offset})
        whole = plat_read(fd, rec, sizeof rec) == static_cast<long>(sizeof rec);
    plat_close(fd);
    if (!whole) return 0;

    const ReadMarkRecord mark = unpackmark(rec);
    int64_t last_read = mark.read_time;

    // A record left by an earlier holder of the user number is not ours.
    // Names compare up to their terminating zero or 25 characters.
    if (!samenocase(mark.user_name, ctx.caller_name, MARK_NAME_SIZE)) last_read = 0;
    if (seeseverythingnew()) last_read = 0;
    return last_read;
}

namespace {

// A mark that did not reach the file is said, never dropped quietly: the
// caller hears it in one line, the host's log gets the file and the
// system's reason.
bool markfailed(const char* what, const char* reason) {
    sendstr("\r\n\aYour place in the bulletins could not be saved.\r\n");
    char line[160];
    std::snprintf(line, sizeof line, "Read mark not saved: %s %s: %s\r\n", what, MARK_FILE, reason);
    plat_stdout(line);
    return false;
}

}  // namespace

bool writemark() {
    if (ctx.caller_number == 0) return true;
    int fd = sharedopen(MARK_FILE, SHARE_WRITE_CREATE);
    if (fd < 0) return markfailed("cannot open", plat_file_error());

    const uint32_t offset = markoffset();
    const int64_t len = plat_length(fd);
    if (len < 0) {
        plat_close(fd);
        return markfailed("cannot size", plat_file_error());
    }
    // Record offsets are 32-bit: a file longer than they reach is not one
    // this door wrote, and nothing in it is changed.
    if (static_cast<uint64_t>(len) > UINT32_MAX) {
        plat_close(fd);
        return markfailed("will not change", "longer than 4 GiB");
    }
    // Whole empty records go on from the end as the file stands until every
    // record before the caller's exists. In a file cut inside a record the
    // last one may reach into the caller's; the record below covers it.
    const uint32_t end = static_cast<uint32_t>(len);
    if (offset > end) {
        uint32_t records = (offset - end + MARK_RECORD_SIZE - 1) / MARK_RECORD_SIZE;
        if (!appendempty(fd, end, records * MARK_RECORD_SIZE)) {
            plat_close(fd);
            return markfailed("cannot extend", plat_file_error());
        }
    }

    ReadMarkRecord mark{};
    std::memcpy(mark.user_name, ctx.caller_name, strnlen(ctx.caller_name, MARK_NAME_SIZE));
    // The field holds 1970 to 2106; a clock outside that keeps the nearest
    // second it can hold rather than one that turned over.
    const int64_t clock = plat_time();
    mark.read_time = clock < 0 ? 0 : clock > int64_t{UINT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(clock);
    uint8_t rec[MARK_RECORD_SIZE];
    packmark(mark, rec);
    const bool written =
        plat_seek(fd, offset) == int64_t{offset} && plat_write(fd, rec, sizeof rec) == static_cast<long>(sizeof rec);
    plat_close(fd);
    if (!written) return markfailed("cannot write", plat_file_error());
    return true;
}
