// Colour attributes and the clear screen.
#include "kit/output/output.h"
#include "platform/platform.h"

void setattr(TextAttr attr) {
    if (!ansiterm() || ctx.abort_flag) return;
    if (!(ctx.term_flags & TERM_COLOR)) {
        if (attr & 0x07) attr |= 0x07;
        if (attr & 0x70) attr |= 0x70;
        if ((attr & 0x07) && (attr & 0x70)) attr &= static_cast<TextAttr>(~0x07);
    }
    if (attr == ctx.current_attr) return;
    TextAttr cur = ctx.current_attr;
    // Bold and blink only go off through a reset to the normal colour.
    if ((!(attr & 0x08) && (cur & 0x08)) || (!(attr & 0x80) && (cur & 0x80)) || attr == 7) {
        colournormal();
        cur = ctx.current_attr = 7;
    }
    if (attr == 7) {
        ctx.current_attr = 7;
        return;
    }
    colourchange(cur, attr);
    ctx.current_attr = attr;
}

void clearscreen() {
    if (ctx.line_counter > 1 && !ctx.at_top_of_screen) {
        ctx.line_counter = 0;
        crlf();
        waitkey();
        // Lines written while the pause waited (a pop-up) bring it back.
        while (ctx.line_counter != 0 && !ctx.abort_flag) waitkey();
    }
    if (!clearhome()) {
        emitchar(0x0C);
        plat_console_clear();
    }
    ctx.at_top_of_screen = 1;
    ctx.line_counter = 0;
}
