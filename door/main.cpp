// The door program: the whole call, then out through the platform.
#include "door/door.h"
#include "platform/platform.h"

// Leaving through plat_exit sends what is queued and restores the terminal.
int main(int argc, char** argv) {
    plat_start();
    plat_exit(doormain(argc, argv));
}
