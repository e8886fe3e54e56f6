// The telnet state machine: commands and subnegotiations out of the key
// stream, CR NUL and CR LF as one CR, option answers without loops.
#include "platform/telnet.h"

#include <cstring>

namespace {

enum : uint8_t {
    M_DATA = 0,
    M_IAC = 1,      // after IAC
    M_OPTION = 2,   // after IAC and a negotiation verb
    M_SB_OPTION = 3,
    M_SB_DATA = 4,
    M_SB_IAC = 5,   // IAC inside a subnegotiation
};

bool biton(const uint32_t* set, uint8_t opt) { return (set[opt >> 5] >> (opt & 31)) & 1u; }
void setbit(uint32_t* set, uint8_t opt, bool on) {
    const uint32_t bit = 1u << (opt & 31);
    set[opt >> 5] = on ? set[opt >> 5] | bit : set[opt >> 5] & ~bit;
}

bool weagree(uint8_t opt) { return opt == TNO_ECHO || opt == TNO_SGA || opt == TNO_BINARY; }
bool theyagree(uint8_t opt) { return opt == TNO_NAWS || opt == TNO_SGA || opt == TNO_BINARY; }

void answer(TelnetReply* r, uint8_t verb, uint8_t opt) {
    r->bytes[0] = TN_IAC;
    r->bytes[1] = verb;
    r->bytes[2] = opt;
    r->len = 3;
}

uint8_t unsettledbit(uint8_t verb, uint8_t opt) {
    const bool him = verb == TN_WILL || verb == TN_WONT;
    if (opt == TNO_NAWS) return him ? TN_UNSETTLED_NAWS : 0;
    if (opt == TNO_BINARY) return him ? TN_UNSETTLED_BINARY_HIM : TN_UNSETTLED_BINARY_US;
    return 0;
}

// Only a change of state is answered: a request for what is already so,
// or a refusal of what is already off, gets no reply.
void negotiate(TelnetState* t, uint8_t verb, uint8_t opt, TelnetReply* r) {
    if (const uint8_t bit = unsettledbit(verb, opt); t->unsettled & bit) {
        // The first word here on an option the host may have settled.
        t->unsettled = static_cast<uint8_t>(t->unsettled & ~bit);
        const bool on = verb == TN_WILL || verb == TN_DO;
        setbit(verb == TN_WILL || verb == TN_WONT ? t->him_on : t->us_on, opt, on);
        if (verb == TN_WONT) answer(r, TN_DONT, opt);
        if (verb == TN_DONT) answer(r, TN_WONT, opt);
        return;
    }
    switch (verb) {
    case TN_WILL:
        if (biton(t->him_on, opt)) return;
        if (theyagree(opt)) {
            setbit(t->him_on, opt, true);
            answer(r, TN_DO, opt);
        } else {
            answer(r, TN_DONT, opt);
        }
        return;
    case TN_WONT:
        if (!biton(t->him_on, opt)) return;
        setbit(t->him_on, opt, false);
        answer(r, TN_DONT, opt);
        return;
    case TN_DO:
        if (biton(t->us_on, opt)) return;
        if (weagree(opt)) {
            setbit(t->us_on, opt, true);
            answer(r, TN_WILL, opt);
        } else {
            answer(r, TN_WONT, opt);
        }
        return;
    default:   // DONT
        if (!biton(t->us_on, opt)) return;
        setbit(t->us_on, opt, false);
        answer(r, TN_WONT, opt);
        return;
    }
}

void endsubneg(TelnetState* t) {
    if (t->sb_option == TNO_NAWS && t->sb_len == 4) {
        t->rows = static_cast<uint16_t>(t->sb[2] << 8 | t->sb[3]);
    }
}

void keepsub(TelnetState* t, uint8_t byte) {
    // One byte past the room marks the subnegotiation as too long to use.
    if (t->sb_len <= TN_SB_SIZE) {
        if (t->sb_len < TN_SB_SIZE) t->sb[t->sb_len] = byte;
        t->sb_len++;
    }
}

// The byte after IAC.
int command(TelnetState* t, uint8_t byte) {
    t->mode = M_DATA;
    switch (byte) {
    case TN_IAC:
        t->after_cr = false;
        return TN_IAC;
    case TN_WILL:
    case TN_WONT:
    case TN_DO:
    case TN_DONT:
        t->verb = byte;
        t->mode = M_OPTION;
        return -1;
    case TN_SB:
        t->mode = M_SB_OPTION;
        return -1;
    default:   // NOP, data mark, break, go-ahead and the rest carry no key
        return -1;
    }
}

}  // namespace

void telnet_start(TelnetState* t) {
    std::memset(t, 0, sizeof *t);
    setbit(t->us_on, TNO_ECHO, true);
    setbit(t->us_on, TNO_SGA, true);
    t->unsettled = TN_UNSETTLED_NAWS | TN_UNSETTLED_BINARY_HIM | TN_UNSETTLED_BINARY_US;
}

int telnet_rx(TelnetState* t, uint8_t byte, TelnetReply* reply) {
    reply->len = 0;
    switch (t->mode) {
    case M_IAC:
        return command(t, byte);
    case M_OPTION:
        t->mode = M_DATA;
        negotiate(t, t->verb, byte, reply);
        return -1;
    case M_SB_OPTION:
        t->sb_option = byte;
        t->sb_len = 0;
        t->mode = M_SB_DATA;
        return -1;
    case M_SB_DATA:
        if (byte == TN_IAC)
            t->mode = M_SB_IAC;
        else
            keepsub(t, byte);
        return -1;
    case M_SB_IAC:
        if (byte == TN_IAC) {
            keepsub(t, TN_IAC);
            t->mode = M_SB_DATA;
            return -1;
        }
        if (byte == TN_SE) {
            t->mode = M_DATA;
            endsubneg(t);
            return -1;
        }
        // A client that breaks off a subnegotiation with another command:
        // the subnegotiation is dropped and the command taken.
        return command(t, byte);
    default:
        break;
    }
    if (byte == TN_IAC) {
        t->mode = M_IAC;
        return -1;
    }
    if (t->after_cr && (byte == 0 || byte == '\n')) {
        t->after_cr = false;
        return -1;
    }
    t->after_cr = byte == '\r';
    return byte == '\n' ? '\r' : byte;
}

size_t telnet_input(TelnetState* t, uint8_t* buf, size_t n, void (*send)(const uint8_t*, size_t, void*), void* arg) {
    size_t keys = 0;
    for (size_t i = 0; i < n; i++) {
        TelnetReply r;
        const int key = telnet_rx(t, buf[i], &r);
        if (r.len) send(r.bytes, r.len, arg);
        if (key >= 0) buf[keys++] = static_cast<uint8_t>(key);
    }
    return keys;
}
