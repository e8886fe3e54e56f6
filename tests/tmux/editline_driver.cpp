// Runs the line editor on a real terminal for the tmux test:
//   editline_driver ansi|plain MAX MODE [TEXT]
// MODE is a number (0x.. for hex). Writes "Text: ", edits, then the result
// on a line of its own, and waits for one more key before it ends.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/context/context.h"
#include "kit/host/loader_internal.h"
#include "kit/input/input.h"
#include "kit/output/output.h"
#include "platform/platform.h"

namespace {

// The caller's terminal shows code page 437 while the pane is UTF-8: the
// door's output passes a small filter that draws the shade block (0xB0, the
// insert indicator) as the CP437 terminal would. Returns the filter's pid.
pid_t cp437filter() {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[1]);
        uint8_t in[512];
        uint8_t out[3 * sizeof in];
        for (;;) {
            ssize_t n = read(fds[0], in, sizeof in);
            if (n <= 0) _exit(0);
            size_t m = 0;
            for (ssize_t i = 0; i < n; i++) {
                if (in[i] == 0xB0) {
                    out[m++] = 0xE2;
                    out[m++] = 0x96;
                    out[m++] = 0x91;
                } else {
                    out[m++] = in[i];
                }
            }
            for (size_t done = 0; done < m;) {
                ssize_t w = write(2, out + done, m - done);
                if (w <= 0) _exit(1);
                done += static_cast<size_t>(w);
            }
        }
    }
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: editline_driver ansi|plain MAX MODE [TEXT]\n");
        return 2;
    }
    const pid_t filter = cp437filter();
    resetcontext();
    plat_set_break_handler(onbreak);
    plat_out_binary();
    ctx.term_flags = std::strcmp(argv[1], "ansi") == 0 ? (TERM_ANSI | TERM_COLOR) : 0;
    ctx.screen_rows = 24;
    ctx.security_level = 10;
    ctx.seconds_left = 3600;
    // The rest as the loader starts a call (on ANSI the normal attribute).
    loader::setstartvalues();

    const auto max = static_cast<int16_t>(std::strtol(argv[2], nullptr, 0));
    const auto mode = static_cast<InputMode>(std::strtoul(argv[3], nullptr, 0));
    char buffer[256] = "";
    if (argc > 4) std::snprintf(buffer, sizeof buffer, "%s", argv[4]);

    sendstr("Text: ");
    const int16_t n = editline(buffer, max, mode);
    setattr(7);
    rawsendf("\r\nRESULT %d [%s]\r\n", n, buffer);
    readkey(0);
    plat_out_flush();
    close(2);
    if (filter > 0) waitpid(filter, nullptr, 0);
    plat_exit(0);
}
