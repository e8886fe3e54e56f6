// The loader over any DOOR.SYS (31 or 52 lines, the alias on line 36) in a node directory
// without XTRN.DAT: it either fills the context of a single-node call
// without touching the node or name files, or ends with status 1 and says
// why.
//
// Input: DOOR.SYS, all of it.
#include "tests/fuzz/hostdrop_case.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    fuzz::hostdropcase("DOOR.SYS", in.rest(), true);
    return 0;
}
