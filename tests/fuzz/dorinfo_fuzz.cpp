// The loader over any DORINFO1.DEF (13 lines, the last optional) in a node directory
// without XTRN.DAT: it either fills the context of a single-node call
// without touching the node or name files, or ends with status 1 and says
// why.
//
// Input: DORINFO1.DEF, all of it.
#include "tests/fuzz/hostdrop_case.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    fuzz::hostdropcase("DORINFO1.DEF", in.rest(), false);
    return 0;
}
