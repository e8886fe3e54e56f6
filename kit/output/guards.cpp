// The call guards (carrier and time left) and the idle wait in timer ticks.
#include <cstdint>
#include <cstring>

#include "kit/output/output.h"
#include "platform/platform.h"

bool (*callend_hook)() = nullptr;

void endcall() {
    ctx.no_paging = 1;
    const bool kept = callend_hook == nullptr || callend_hook();
    plat_exit(kept ? 0 : 1);
}


namespace {

bool untimed() {
    if (ctx.security_level >= SYSOP_LEVEL) return true;
    return hasflag(ctx.exemption_flags, 'T');
}

bool idle_wake_set = false;
int64_t idle_wake_time = 0;

}  // namespace

bool timeupat(int64_t* time) {
    if (untimed()) return false;
    *time = ctx.call_start + ctx.seconds_left + 1;
    return true;
}

void checkcarrier() {
    // A caller who stops reading ends the call once a write has waited the
    // inactivity limit's length or up to the end of the call's time.
    int64_t until = 0;
    if (!timeupat(&until)) until = 0;
    plat_out_limits(until, ctx.inactivity_timeout);
    // The carrier of a remote caller, and the key input of a local one: once
    // gone no key can ever arrive, so the call ends silently.
    if (plat_hungup()) endcall();
}

void setidlewake(int64_t time) {
    idle_wake_set = true;
    idle_wake_time = time;
}

void clearidlewake() { idle_wake_set = false; }

void checktime() {
    if (untimed()) return;
    // 64-bit seconds: no elapsed time wraps. A clock set back before the
    // start gives a negative one, and the call goes on.
    const int64_t elapsed = plat_time() - ctx.call_start;
    if (elapsed <= ctx.seconds_left) return;
    // No paging for the last words: on a screen of two or three rows their
    // line feeds would start a pause whose key wait finds the time up again.
    ctx.no_paging = 1;
    sendstr(CA_NO_BACKGROUND "\n" CA_RED CA_BRIGHT "Time's up.\n");
    endcall();
}

uint16_t idleticks(uint16_t ms) {
    uint16_t m = ms > 30000 ? 30000 : ms;
    uint16_t budget = m <= 10 ? 0 : static_cast<uint16_t>((m - 10) / 55);
    return static_cast<uint16_t>(budget + 1);
}

void idlewait(uint16_t ms) {
    const uint32_t budget = idleticks(ms) - 1u;
    // A key prompt's wait is over once a key waits; a timed delay is not.
    const bool forkey = ms == 0;
    plat_break_clear();
    // Nothing but a key, the line or the break key can matter before the
    // prompt's next deadline, so the ticks up to it need not be counted.
    // The wake is the one poll's it was set for, never a later wait's.
    const bool wake = forkey && idle_wake_set;
    idle_wake_set = false;
    if (wake) plat_key_sleep(idle_wake_time);
    uint32_t ref = plat_ticks();
    uint32_t elapsed = 0;
    for (;;) {
        if (plat_break_seen()) break;
        plat_idle_release(ctx.idle_mode, forkey);
        if (forkey && plat_key_waiting()) break;
        uint32_t now = plat_ticks();
        if (now == ref) continue;
        if (now < ref) {
            ref = now;
            continue;
        }
        uint32_t diff = now - ref;
        if (diff >= 127) break;  // a jump of seconds: the wait is long over
        elapsed += diff;
        ref = now;
        if (elapsed > budget) break;
    }
}
