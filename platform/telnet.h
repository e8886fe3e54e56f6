// The telnet protocol on a host's socket, as a pure state machine: received
// bytes in, the caller's keys and our answers out; no system calls, so the
// terminal service and the fuzzer drive the same code.
//
// The host negotiated before the door started, so the door never asks for
// anything; it only answers what the client sends, by the rules of RFC 854
// and RFC 1143 (an answer only when a side's state changes, so no loops).
// Our side: ECHO and SUPPRESS-GO-AHEAD are taken as already on (the door
// echoes every key itself), BINARY is agreed to, everything else refused.
// The client's side: NAWS, BINARY and SUPPRESS-GO-AHEAD are agreed to,
// everything else (TTYPE among them) refused.
// BINARY (both sides) and the client's NAWS start unsettled: the host may
// have asked for them, or agreed to them, before the door started. So a
// first WILL or DO for one is taken as the acknowledgement of the host's
// request and not answered, and a first WONT or DONT is acknowledged, as
// for an option that was on.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t TN_IAC = 255;
constexpr uint8_t TN_DONT = 254;
constexpr uint8_t TN_DO = 253;
constexpr uint8_t TN_WONT = 252;
constexpr uint8_t TN_WILL = 251;
constexpr uint8_t TN_SB = 250;
constexpr uint8_t TN_SE = 240;

constexpr uint8_t TNO_BINARY = 0;
constexpr uint8_t TNO_ECHO = 1;
constexpr uint8_t TNO_SGA = 3;
constexpr uint8_t TNO_TTYPE = 24;
constexpr uint8_t TNO_NAWS = 31;

constexpr uint8_t TN_UNSETTLED_NAWS = 1;          // the client's NAWS
constexpr uint8_t TN_UNSETTLED_BINARY_HIM = 2;    // the client's BINARY
constexpr uint8_t TN_UNSETTLED_BINARY_US = 4;     // our BINARY

// Longest subnegotiation kept; the rest of a longer one is skipped.
constexpr size_t TN_SB_SIZE = 16;

struct TelnetState {
    uint8_t mode;          // where in a command the stream is
    uint8_t verb;          // WILL, WONT, DO or DONT awaiting its option
    uint8_t sb_option;
    uint8_t sb_len;
    uint8_t sb[TN_SB_SIZE];
    bool after_cr;         // a NUL or LF next belongs to that CR
    uint8_t unsettled;     // TN_UNSETTLED_... bits not yet negotiated here
    uint32_t us_on[8];     // options in force on our side, one bit each
    uint32_t him_on[8];    // and on the client's side
    uint16_t rows;         // the client's window height from NAWS, 0 unknown
};

// One answer: at most one three-byte command per received byte.
struct TelnetReply {
    uint8_t bytes[3];
    uint8_t len;
};

// The state at the start of the door's part of the connection.
void telnet_start(TelnetState* t);
// Takes one received byte. Returns the key it makes (0-255), or -1 when it
// is part of a command. CR LF and CR NUL are CR; a bare LF is CR too (the
// Enter of raw socket clients and scripts). *reply gets the answer to send, if any (len 0 when
// none).
int telnet_rx(TelnetState* t, uint8_t byte, TelnetReply* reply);
// Decodes n received bytes in place and returns how many key bytes are now
// at the front of buf; each answer goes to send(bytes, len, arg).
size_t telnet_input(TelnetState* t, uint8_t* buf, size_t n, void (*send)(const uint8_t*, size_t, void*), void* arg);
