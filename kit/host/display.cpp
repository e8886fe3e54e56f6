// File display with its Ctrl-A codes, and the probe for a RIP terminal.
#include <cstdint>
#include <cstring>

#include "kit/host/host.h"
#include "kit/input/input.h"
#include "kit/output/output.h"
#include "platform/platform.h"

namespace {

constexpr const char* RIP_QUERY = "\r\x1b[!_\x1b[0t_\r        \r";
constexpr int RIP_REPLY_MAX = 120;

}  // namespace

void printfile(char* name) {
    upcasestr(name);
    if (!ctx.at_top_of_screen) {
        emitchar('\r');
        emitchar('\n');
    }
    int fd = nopen(name, NOPEN_READ);
    if (fd < 0) {
        sendf("File not Found: %s\r\n", name);
        return;
    }
    // Block by block, so that no file costs more memory than one block:
    // the text ends at its first zero byte or DOS end-of-file mark (ANSI art
    // keeps a metadata record after it), at the code Z or at an abort. A
    // Ctrl-A at a block's end waits there for its code byte. The file is
    // closed once its last block is read, before that block is shown, so
    // a file of one block is never held open across a pause.
    // Static: nothing a file shows can show another file.
    static char block[FILE_BLOCK_SIZE];
    const int64_t length = plat_length(fd);
    int64_t read_so_far = 0;
    size_t held = 0;
    for (;;) {
        const long got = plat_read(fd, block + held, sizeof block - held);
        if (got <= 0) break;
        read_so_far += got;
        if (read_so_far >= length) {
            plat_close(fd);
            fd = -1;
        }
        size_t n = held + static_cast<size_t>(got);
        const void* end = std::memchr(block + held, 0, static_cast<size_t>(got));
        const void* eof = std::memchr(block + held, DOS_EOF, static_cast<size_t>(got));
        if (eof && (!end || eof < end)) end = eof;
        if (end) n = static_cast<size_t>(static_cast<const char*>(end) - block);
        size_t taken = 0;
        if (sendpiece(block, n, &taken) || end || fd < 0) break;
        held = n - taken;
        std::memmove(block, block + taken, held);
    }
    if (fd >= 0) plat_close(fd);
    ctx.abort_flag = 0;
}

void detectrip() {
    sendstr(RIP_QUERY);
    idlewait(500);
    char reply[RIP_REPLY_MAX + 1];
    int n = 0;
    while (n < RIP_REPLY_MAX) {
        uint8_t key = pollkey(0);
        // A Ctrl-C or the break key ends the wait: once abort_flag is set,
        // every poll would answer Ctrl-C for the whole length of the reply.
        if (key == 0 || key == 0x03) break;
        idlewait(1);
        reply[n++] = static_cast<char>(key);
    }
    reply[n] = '\0';
    if (std::strstr(reply, "RIPSCRIP") != nullptr) ctx.term_flags |= TERM_RIP;
    // Typed before anything was shown, the abort has nothing to stop: the
    // first screen comes whole.
    ctx.abort_flag = 0;
}
