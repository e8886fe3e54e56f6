// Environment and process end.
#include <cstdlib>

#include "platform/platform.h"
#include "platform/terminal_internal.h"

// Environment lookup that tolerates a null name, and a process end that flushes before restoring
// the terminal.
const char* plat_getenv(const char* name) { return name ? std::getenv(name) : nullptr; }

void plat_exit(int status) {
    plat_out_flush();
    term_restore();
    std::exit(status);
}
