// The check shared by the fuzz targets of other hosts' drop files.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "kit/host/host.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzz {

// The loader over any drop file of another host, named `name` in a node
// directory without XTRN.DAT: a single-node context that opened no other
// file, or status 1 with a message.
inline void hostdropcase(const char* name, const std::string& drop, bool rows_given) {
    fresh();
    const fake::TempDir& d = dir();
    d.write(name, drop);
    std::snprintf(ctx.node_dir, sizeof ctx.node_dir, "%s", d.path.c_str());
    bool other_file = false;
    fake::st.on_open = [&](const char* path) {
        if (!std::strstr(path, name) && !std::strstr(path, "XTRN.DAT")) other_file = true;
    };
    const int status = support::exitstatus(loaddropfile);
    fake::st.on_open = nullptr;
    FUZZ_CHECK(!other_file);
    FUZZ_CHECK(ctx.node_file == -1);
    if (status < 0) {
        FUZZ_CHECK(ctx.single_node == 1);
        FUZZ_CHECK(ctx.node_count == 1 && ctx.node_number >= 1);
        FUZZ_CHECK(ctx.caller_number >= 1);
        FUZZ_CHECK(ctx.security_level >= 0);
        FUZZ_CHECK(rows_given ? ctx.screen_rows >= 1 : ctx.screen_rows == 24 && ctx.rows_from_terminal);
        FUZZ_CHECK(terminated(ctx.caller_name, sizeof ctx.caller_name) && shows(ctx.caller_name));
        const uint8_t colour = TERM_ANSI | TERM_COLOR;
        FUZZ_CHECK(ctx.term_flags == 0 || ctx.term_flags == colour);
        FUZZ_CHECK(fake::st.stdout_text.empty());
    } else {
        FUZZ_CHECK(status == 1);
        FUZZ_CHECK(!fake::st.stdout_text.empty());
    }
    std::remove((d.path + name).c_str());
    finish();
}

}  // namespace fuzz
