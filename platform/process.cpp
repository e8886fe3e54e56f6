// Environment and process end.
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/syscalls_internal.h"
#include "platform/terminal_internal.h"

void plat_start() {
    for (int fd = 0; fd <= 2; fd++) {
        if (sys.fcntl(fd, F_GETFD, 0) >= 0 || errno != EBADF) continue;
        // The lowest free number is this one: the ones below are open.
        const int got = sys.open("/dev/null", O_RDWR, 0);
        if (got >= 0 && got != fd) sys.close(got);
    }
}

// Environment lookup that tolerates a null name, and a process end that flushes before restoring
// the terminal.
const char* plat_getenv(const char* name) { return name ? std::getenv(name) : nullptr; }

void plat_exit(int status) {
    plat_out_flush();
    term_last_words();
    term_restore();
    // Ended by a signal: the shells' status for a death by it, without the
    // core dump SIGQUIT's default would leave.
    const int sig = term_end_signal();
    std::exit(sig ? 128 + sig : status);
}
