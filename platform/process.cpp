// Environment and process end.
#include <cstdlib>

#include "platform/platform.h"
#include "platform/terminal_internal.h"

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
