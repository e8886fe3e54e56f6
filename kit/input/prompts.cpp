// The prompts that wait for a key: the pause of a full screen (output's
// one call up into input) and the yes/no questions.
#include <cstdint>

#include "kit/input/input.h"
#include "kit/output/output.h"

namespace {

constexpr const char* PAUSE_PROMPT = CA_NO_BACKGROUND CA_RED CA_BRIGHT "[Hit a key] ";

// A yes/no question whose Enter key gives the default; the break key
// answers No. Returns true for Yes.
bool askyesno(const char* question, bool yes_default) {
    sendf(CA_NO_BACKGROUND CA_BLUE CA_BRIGHT "%s %s ? " CA_WHITE, question, yes_default ? "(Y/n)" : "(y/N)");
    for (;;) {
        const uint8_t k = readkey(IN_UPPER);
        const bool yes = k == 'Y' || (yes_default && k == '\r');
        const bool no = k == 'N' || (!yes_default && k == '\r') || ctx.abort_flag;
        // With Yes the default, a Y counts even when the break key came too.
        if (yes && (yes_default || !no)) {
            sendstr("Yes\r\n");
            return true;
        }
        if (no) {
            sendstr("No\r\n");
            return false;
        }
    }
}

}  // namespace

void waitkey() {
    TextAttr saved = ctx.current_attr;
    ctx.line_counter = 0;
    sendstr(PAUSE_PROMPT);
    uint16_t n = vislen(PAUSE_PROMPT);
    // A second stop key beside Ctrl-C, which some hosts never pass on.
    if (readkey(0) == KEY_STOP) ctx.abort_flag = 1;
    for (uint16_t i = 0; i < n; i++) sendstr(ERASE_STEP);
    setattr(saved);
}

bool askyes(const char* question) { return askyesno(question, true); }

bool askno(const char* question) { return !askyesno(question, false); }
