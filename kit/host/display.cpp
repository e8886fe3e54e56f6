// File display with its Ctrl-A codes, and the probe for a RIP terminal.
#include <cstdint>
#include <cstdlib>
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
    long length = plat_length(fd);
    if (length < 0) length = 0;
    const size_t size = static_cast<size_t>(length) + 1;
    char* text = static_cast<char*>(std::malloc(size));
    if (text == nullptr) {
        plat_close(fd);
        sendf("\a\r\nPRINTFILE: Error allocating %lu bytes of memory for %s.\r\n",
              static_cast<unsigned long>(static_cast<uint32_t>(size)), name);
        return;
    }
    long got = plat_read(fd, text, size - 1);
    plat_close(fd);
    if (got < 0) got = 0;
    text[got] = '\0';
    // ANSI art keeps a metadata record after the DOS end-of-file mark.
    if (char* eof = static_cast<char*>(std::memchr(text, DOS_EOF, static_cast<size_t>(got)))) *eof = '\0';
    sendstr(text);
    ctx.abort_flag = 0;
    std::free(text);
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
