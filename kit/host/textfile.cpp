// Bounded line reading over an open handle, as DOS text or byte for byte.
#include <cstring>

#include "kit/host/host.h"
#include "platform/platform.h"

namespace {

constexpr uint8_t DOS_EOF = 0x1A;

int textchar(TextFile* f) {
    for (;;) {
        if (f->ended) return -1;
        if (f->pos == f->len) {
            // The bound keeps a file that never ends from being read forever.
            const uint32_t room = f->limit - f->taken;
            const size_t want = room < sizeof f->buf ? room : sizeof f->buf;
            const long n = want == 0 ? 0 : plat_read(f->fd, f->buf, want);
            if (n <= 0) {
                f->ended = true;
                return -1;
            }
            f->taken += static_cast<uint32_t>(n);
            f->pos = 0;
            f->len = static_cast<uint16_t>(n);
        }
        const uint8_t c = f->buf[f->pos++];
        if (f->dos_text && c == '\r') continue;
        if (f->dos_text && c == DOS_EOF) {
            f->ended = true;
            return -1;
        }
        return c;
    }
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
    while (n < size - 1) {
        const int c = textchar(f);
        if (c < 0) break;
        line[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    line[n] = '\0';
    return n;
}
