// File display with its Ctrl-A codes, and the probe for a RIP terminal:
// when to ask and how long to wait (the bytes of the question and its
// answers are ansi.cpp's).
#include <cstdint>
#include <cstring>

#include "kit/host/host.h"
#include "kit/input/input.h"
#include "kit/output/output.h"
#include "platform/platform.h"

namespace {

// The most keys the probe takes; the rest wait for the first prompt.
constexpr int RIP_REPLY_MAX = 120;

}  // namespace

void printfile(char* name) {
    upcasestr(name);
    if (!ctx.at_top_of_screen) {
        emitchar('\r');
        emitchar('\n');
    }
    int fd = sharedopen(name, SHARE_READ);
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
        // sendpiece stops at a zero byte itself: one search, for the mark.
        const void* end = std::memchr(block + held, DOS_EOF, static_cast<size_t>(got));
        if (end) n = static_cast<size_t>(static_cast<const char*>(end) - block);
        size_t taken = 0;
        if (sendpiece(block, n, &taken) || end || fd < 0) break;
        held = n - taken;
        std::memmove(block, block + taken, held);
    }
    if (fd >= 0) plat_close(fd);
    ctx.abort_flag = 0;
}

namespace {

// What the caller's terminal sends back to the probe, read key by key: the
// RIP reply, the cursor report that ends it, and keys the caller typed,
// which are kept.
struct ProbeReply {
    RipReply rip;
    CursorReport report;
};

void keepkeys(const uint8_t* keys, int n) {
    for (int i = 0; i < n; i++) pushkey(keys[i]);
}

void keepkeys(const ReleasedKeys& keys) { keepkeys(keys.key, keys.n); }

// One key of the answer; true once the cursor report is complete.
bool probekey(ProbeReply& p, uint8_t key) {
    if (p.report.len > 0) {
        if (cursorreportkey(p.report, key)) return p.report.complete;
        // Not a report after all: what it held were keys.
        keepkeys(p.report.held, p.report.len);
        p.report.len = 0;
    }
    ReleasedKeys released;
    if (key == KEY_ESCAPE) {
        ripreplyrelease(p.rip, released);
        keepkeys(released);
        cursorreportkey(p.report, key);
        return false;
    }
    ripreplykey(p.rip, key, released);
    keepkeys(released);
    return false;
}

}  // namespace

void detectrip() {
    sendprobe();
    ProbeReply p{};
    p.rip = ripreply();
    // A terminal that answers nothing gets the half second of ticks, counted
    // as a timed idle wait counts them, and a last tick's poll for its
    // reply; an answer ends the wait at once.
    const uint32_t budget = idleticks(500);
    uint32_t ref = plat_ticks();
    uint32_t elapsed = 0;
    int taken = 0;
    bool over = false;
    bool answered = false;
    for (;;) {
        while (!answered && !over && taken < RIP_REPLY_MAX && plat_key_waiting()) {
            const uint16_t k = plat_key_take();
            taken++;
            const uint8_t key = static_cast<uint8_t>(k & 0xFF);
            // A Ctrl-C ends the wait; the local keyboard's cursor keys are
            // no keys here.
            if (key == 0x03) over = true;
            else if (key != 0) answered = probekey(p, key);
        }
        if (answered || over || taken >= RIP_REPLY_MAX || ctx.abort_flag || elapsed > budget) break;
        idlewait(0);
        const uint32_t now = plat_ticks();
        if (now < ref) {
            ref = now;
            continue;
        }
        if (now - ref >= 127) break;   // a jump of seconds
        elapsed += now - ref;
        ref = now;
    }
    // Whatever a cut-off answer held is the caller's.
    keepkeys(p.report.held, p.report.len);
    ReleasedKeys held;
    ripreplyrelease(p.rip, held);
    keepkeys(held);
    if (p.rip.rip) ctx.term_flags |= TERM_RIP;
    ctx.cursor_report_due = answered ? 0 : 1;
    // Typed before anything was shown, the abort has nothing to stop: the
    // first screen comes whole.
    ctx.abort_flag = 0;
}
