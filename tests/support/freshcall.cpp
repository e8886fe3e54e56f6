// The start of every unit test's call (see freshcall.h).
#include "tests/support/freshcall.h"

#include "kit/context/context.h"
#include "kit/host/loader_internal.h"
#include "kit/output/output.h"
#include "tests/fake/fake_platform.h"

namespace support {

void freshcall() {
    fake::reset();
    resetcontext();
    clearidlewake();   // a test that ended inside a key wait leaves none behind
}

void startcall(const Caller& caller) {
    freshcall();
    ctx.term_flags = caller.term_flags;
    ctx.screen_rows = caller.rows;
    ctx.security_level = caller.level;
    ctx.seconds_left = caller.seconds_left;
    loader::setstartvalues();
    // Its bytes are no part of a test: as though nothing was sent yet.
    fake::st.out.clear();
    fake::st.column = 1;
    ctx.line_capture_len = 0;
    ctx.line_start_attr = 0;
}

}  // namespace support
