// Character output: the one path every byte takes, with the line count,
// the pause of a full screen, the form feed and the capture of the current
// line.
#include <cstdint>

#include "kit/output/output.h"
#include "kit/output/output_internal.h"
#include "platform/platform.h"

namespace {

// The caller's window, when the drop file gave no height, taken at each
// line feed: a resize shows at the next pause.
void followrows() {
    const int rows = plat_term_rows();
    ctx.screen_rows = static_cast<int8_t>(rows <= 0 ? 24 : rows > INT8_MAX ? INT8_MAX : rows);
}

}  // namespace

// A pause is due once the line count reaches the screen's last row. At
// least: the screen may have shrunk below the count since the last pause.
bool pausedue() {
    return !ctx.no_paging && ctx.screen_rows >= 2 && ctx.line_counter >= ctx.screen_rows - 1;
}

void emitchar(uint8_t ch) {
    plat_out_byte(ch);
    switch (ch) {
    case '\n':
        if (ctx.rows_from_terminal) followrows();
        ctx.line_counter++;
        ctx.line_capture_len = 0;
        ctx.at_top_of_screen = 0;
        break;
    case 0x0C:
        // The form feed has gone out already; the pause for unread text follows it.
        if (ctx.line_counter > 1) {
            ctx.line_counter = 0;
            crlf();
            waitkey();
        }
        ctx.line_counter = 0;
        ctx.line_capture_len = 0;
        ctx.at_top_of_screen = 1;
        break;
    case '\b':
        if (ctx.line_capture_len > 0) ctx.line_capture_len--;
        break;
    default:
        if (ctx.line_capture_len == 0) ctx.line_start_attr = ctx.current_attr;
        if (ctx.line_capture_len >= LINE_CAPTURE_SIZE) ctx.line_capture_len = 0;
        ctx.line_capture[ctx.line_capture_len++] = ch;
        break;
    }
    // Below two rows the pause would fire inside its own prompt; 0 means no paging.
    if (pausedue()) {
        ctx.line_counter = 0;
        waitkey();
    }
}

int onbreak() {
    ctx.abort_flag = 1;
    return 1;
}

void crlf() {
    emitchar('\r');
    emitchar('\n');
}
