// Bounded line reading over an open handle, as DOS text or byte for byte.
#include <cstring>

#include "kit/host/host.h"
#include "platform/platform.h"

namespace {

// Refills an empty buffer; false once the file (or its bound) has ended.
bool refill(TextFile* f) {
    // The bound keeps a file that never ends from being read forever.
    const uint32_t room = f->limit - f->taken;
    const size_t want = room < sizeof f->buf ? room : sizeof f->buf;
    const long n = want == 0 ? 0 : plat_read(f->fd, f->buf, want);
    if (n <= 0) {
        f->ended = true;
        return false;
    }
    f->taken += static_cast<uint32_t>(n);
    f->pos = 0;
    f->len = static_cast<uint16_t>(n);
    return true;
}

}  // namespace

void textopen(TextFile* f, int fd, bool dos_text, uint32_t limit) {
    std::memset(f, 0, sizeof *f);
    f->fd = fd;
    f->dos_text = dos_text;
    f->limit = limit;
}

size_t textline(TextFile* f, char* line, size_t size) {
    if (size == 0) return 0;
    size_t n = 0;
    // A buffer's worth at a time: start-up reads its files through here.
    while (n < size - 1 && !f->ended && (f->pos < f->len || refill(f))) {
        const uint8_t* p = f->buf + f->pos;
        const size_t avail = f->len - f->pos;
        const size_t room = size - 1 - n;
        const size_t take = avail < room ? avail : room;
        if (!f->dos_text) {
            const auto* nl = static_cast<const uint8_t*>(std::memchr(p, '\n', take));
            const size_t k = nl ? static_cast<size_t>(nl - p) + 1 : take;
            std::memcpy(line + n, p, k);
            n += k;
            f->pos = static_cast<uint16_t>(f->pos + k);
            if (nl) break;
            continue;
        }
        // DOS text: carriage returns are dropped and Ctrl-Z ends the file.
        size_t i = 0;
        bool done = false;
        while (i < take) {
            const uint8_t c = p[i++];
            if (c > DOS_EOF) {
                line[n++] = static_cast<char>(c);
                continue;
            }
            if (c == '\r') continue;
            if (c == DOS_EOF) {
                f->ended = true;
                done = true;
                break;
            }
            line[n++] = static_cast<char>(c);
            if (c == '\n') {
                done = true;
                break;
            }
        }
        f->pos = static_cast<uint16_t>(f->pos + i);
        if (done) break;
    }
    line[n] = '\0';
    return n;
}

size_t textdropline(TextFile* f) {
    char rest[128];
    size_t dropped = 0;
    for (size_t n = textline(f, rest, sizeof rest); n > 0; n = textline(f, rest, sizeof rest)) {
        dropped += n;
        if (rest[n - 1] == '\n') break;
    }
    return dropped;
}
