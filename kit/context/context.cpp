#include "kit/context/context.h"

#include <cstring>

DoorContext ctx;

void resetcontext() {
    releaseprogramnames();
    std::memset(static_cast<void*>(&ctx), 0, sizeof ctx);
    ctx.node_file = -1;
}
