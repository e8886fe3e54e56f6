// Colour attributes and the clear screen.
#include "kit/output/output.h"
#include "platform/platform.h"

void setattr(TextAttr attr) {
    if (!ansiterm() || ctx.abort_flag) return;
    if (!(ctx.term_flags & TERM_COLOR)) {
        if (attr & ATTR_FOREGROUND_BITS) attr |= ATTR_FOREGROUND_BITS;
        if (attr & ATTR_BACKGROUND_BITS) attr |= ATTR_BACKGROUND_BITS;
        if ((attr & ATTR_FOREGROUND_BITS) && (attr & ATTR_BACKGROUND_BITS))
            attr &= static_cast<TextAttr>(~ATTR_FOREGROUND_BITS);
    }
    if (attr == ctx.current_attr) return;
    TextAttr cur = ctx.current_attr;
    // Bold and blink only go off through a reset to the normal colour.
    if ((!(attr & ATTR_BRIGHT) && (cur & ATTR_BRIGHT)) || (!(attr & ATTR_BLINK) && (cur & ATTR_BLINK)) ||
        attr == ATTR_NORMAL) {
        colournormal();
        cur = ctx.current_attr = ATTR_NORMAL;
    }
    if (attr == ATTR_NORMAL) {
        ctx.current_attr = ATTR_NORMAL;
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
