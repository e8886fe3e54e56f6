// The output path over any text: Ctrl-A codes, paging on any screen
// height, pauses and pop-ups from a key script, on plain, ANSI and colour
// terminals.
//
// Input: terminal flags, screen rows (signed), start attribute, a mode byte
// (1 also centerstr, 2 also hotkeystr, 4 abort set before the text), a key
// script as a length byte and keys (see fuzz::keys), then the text to the
// end.
#include "kit/input/input.h"
#include "kit/output/output.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

int syncs = 0;
void countsync() { syncs++; }

// A pop-up that writes a line of its own, as the who's-online list does.
void popupline(int) { sendstr("\x01hpop-up\x01n\r\n"); }

void checkstate() {
    FUZZ_CHECK(ctx.line_capture_len >= 0 && ctx.line_capture_len <= LINE_CAPTURE_SIZE);
    FUZZ_CHECK(ctx.popup_depth == 0);
    // A full screen pauses at once, so the count never reaches the last row.
    FUZZ_CHECK(ctx.screen_rows < 2 || ctx.line_counter < ctx.screen_rows - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    fuzz::fresh();
    ctx.term_flags = static_cast<uint8_t>(in.u8() & (TERM_ANSI | TERM_COLOR));
    ctx.screen_rows = static_cast<int8_t>(in.u8());
    ctx.current_attr = in.u8();
    const uint8_t mode = in.u8();
    fuzz::keys(in.blob8());
    const std::string text = in.rest();

    nodesync_hook = countsync;
    hook_listnodes = popupline;
    hook_sendnodemsg = popupline;
    if (mode & 4) ctx.abort_flag = 1;
    const int status = support::exitstatus([&] {
        sendstr(text.c_str());
        checkstate();
        if (mode & 1) centerstr(text.c_str());
        if (mode & 2) hotkeystr(text.c_str());
        checkstate();
    });
    // Only a hang-up, once the keys are used up, may end the call.
    FUZZ_CHECK(status == -1 || status == 0);
    nodesync_hook = nullptr;
    hook_listnodes = nullptr;
    hook_sendnodemsg = nullptr;
    fuzz::finish();
    return 0;
}
