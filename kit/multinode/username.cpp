// USER\NAME.DAT: the host's names in user-number order, W name bytes (ETX
// filled) and CR LF per user. Opened afresh for every lookup.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kit/context/context.h"
#include "kit/host/host.h"
#include "kit/multinode/multinode.h"
#include "kit/output/output.h"
#include "platform/platform.h"

namespace {

constexpr size_t NAME_PATH_SIZE = 256;
constexpr size_t NAME_LEN = 25;   // the door never looks further into a field
constexpr uint8_t ETX = 0x03;
constexpr size_t SCAN_BUFFER_SIZE = 4096;
constexpr size_t MAX_RECORD = 64;

void namepath(char (&path)[NAME_PATH_SIZE]) {
    std::snprintf(path, sizeof path, "%sUSER\\NAME.DAT", ctx.data_dir);
}

size_t recordsize() { return static_cast<size_t>(ctx.name_record_len) + 2; }

}  // namespace

const char* username(uint16_t number) {
    static char name[NAME_LEN + 1];
    std::snprintf(name, sizeof name, "UNKNOWN USER");
    if (number == 0) {
        sendstr("\ausername: called with zero usernumber\r\n");
        return name;
    }
    char path[NAME_PATH_SIZE];
    namepath(path);
    const int fd = sharedopen(path, SHARE_READ);
    if (fd < 0) {
        sendf("\ausername: couldn't open %s\r\n", path);
        return name;
    }
    const uint32_t p = static_cast<uint32_t>(number - 1) * static_cast<uint32_t>(recordsize());
    const int64_t length = plat_length(fd);
    if (length < 0 || p > static_cast<uint64_t>(length) || plat_seek(fd, p) < 0) {
        plat_close(fd);
        return name;
    }
    char field[NAME_LEN];
    const long got = plat_read(fd, field, sizeof field);
    plat_close(fd);
    // Nothing read leaves UNKNOWN USER; a short last record gives what it has.
    if (got <= 0) return name;
    size_t n = 0;
    while (n < static_cast<size_t>(got) && static_cast<uint8_t>(field[n]) != ETX) n++;
    std::memcpy(name, field, n);
    name[n] = '\0';
    if (n == 0) std::snprintf(name, sizeof name, "DELETED USER");
    return name;
}

uint16_t usernumber(const char* name) {
    char path[NAME_PATH_SIZE];
    namepath(path);
    const int fd = sharedopen(path, SHARE_READ);
    if (fd < 0) {
        sendf("\ausernumber: couldn't open %s\r\n", path);
        return 0;
    }
    const size_t rec = recordsize();
    const size_t take = rec - 2 < NAME_LEN ? rec - 2 : NAME_LEN;
    // Whole records only; a file that is still being written may end in a
    // part of one, which is ignored.
    static char buf[SCAN_BUFFER_SIZE + MAX_RECORD];
    size_t have = 0;
    uint32_t k = 1;
    bool more = rec <= MAX_RECORD;
    while (more) {
        const long got = plat_read(fd, buf + have, SCAN_BUFFER_SIZE);
        if (got <= 0) more = false;
        else have += static_cast<size_t>(got);
        size_t at = 0;
        for (; have - at >= rec; at += rec, k++) {
            char field[NAME_LEN + 1];
            std::memcpy(field, buf + at, take);
            field[take] = '\0';
            trimright(field);
            if (samenocase(field, name, SIZE_MAX)) {
                plat_close(fd);
                return k <= UINT16_MAX ? static_cast<uint16_t>(k) : 0;
            }
        }
        std::memmove(buf, buf + at, have - at);
        have -= at;
    }
    plat_close(fd);
    return 0;
}
