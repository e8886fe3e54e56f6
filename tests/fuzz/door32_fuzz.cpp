// The loader over any DOOR32.SYS in a node directory without XTRN.DAT: it
// either fills the context of a single-node call without touching the node
// or name files, or ends with status 1 and says why.
//
// Input: DOOR32.SYS, all of it.
#include <cstring>
#include <string>

#include "kit/context/context.h"
#include "kit/host/host.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    const std::string drop = in.rest();

    fuzz::fresh();
    const fake::TempDir& d = fuzz::dir();
    d.write("DOOR32.SYS", drop);
    std::snprintf(ctx.node_dir, sizeof ctx.node_dir, "%s", d.path.c_str());
    bool other_file = false;
    fake::st.on_open = [&](const char* path) {
        if (!std::strstr(path, "DOOR32.SYS") && !std::strstr(path, "XTRN.DAT")) other_file = true;
    };

    const int status = support::exitstatus(loaddropfile);
    fake::st.on_open = nullptr;
    FUZZ_CHECK(!other_file);
    FUZZ_CHECK(ctx.node_file == -1);
    if (status < 0) {
        FUZZ_CHECK(ctx.single_node == 1);
        FUZZ_CHECK(ctx.node_count == 1 && ctx.node_number >= 1);
        FUZZ_CHECK(ctx.caller_number >= 1);
        FUZZ_CHECK(ctx.screen_rows == 24);
        FUZZ_CHECK(fuzz::terminated(ctx.caller_name, sizeof ctx.caller_name) && fuzz::shows(ctx.caller_name));
        const uint8_t colour = TERM_ANSI | TERM_COLOR;
        FUZZ_CHECK(ctx.term_flags == 0 || ctx.term_flags == colour || ctx.term_flags == (colour | TERM_RIP));
        FUZZ_CHECK(fake::st.stdout_text.empty());
    } else {
        FUZZ_CHECK(status == 1);
        FUZZ_CHECK(!fake::st.stdout_text.empty());
    }
    fuzz::finish();
    return 0;
}
