// Terminal output: the one character path with line accounting, strings,
// the Ctrl-A code set, the named terminal operations and the readers of
// what a terminal sends back (all sequences in ansi.cpp), colour
// attributes, call guards and the idle wait. Above the context only; the
// pause reaches input through waitkey alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/context/context.h"

// ---- Character output ----------------------------------------------------

void emitchar(uint8_t ch);
void crlf();
// Break-key callback: sets abort_flag, lets the program go on.
int onbreak();

// ---- Control codes and strings ---------------------------------------------

constexpr int SENDF_BUFFER_SIZE = 1024;
// Takes back the character left of the cursor: back, a blank, back.
constexpr const char* ERASE_STEP = "\b \b";

void sendstr(const char* s);
// Shows n bytes of output text as sendstr would, as one piece of a longer
// text (a file shown block by block, messages that must not be lost).
// True when the text ended inside the piece: a zero byte, the code Z or
// an abort. *taken counts the bytes taken so far, and is kept up to date
// while the piece runs, so a guard that ends the call at a pause inside it
// can tell how far the text got. False with *taken below n: the piece ends
// in a Ctrl-A whose code byte starts the next one.
bool sendpiece(const char* s, size_t n, size_t* taken);
int sendf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void rawstr(const char* s);
int rawsendf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
uint16_t vislen(const char* s);
void centerstr(const char* s);
void hotkeystr(const char* s);
void ctrlcode(uint8_t code);
// True for a code a caller may put in text of their own (colours, normal,
// clear screen, pause, line count); the code set's one table says which.
bool callermaytype(uint8_t code);
// Writes value with thousands commas into out (at least 14 bytes).
char* commanum(uint32_t value, char* out);

// Ctrl-A markup for output text, pasted into string literals:
// sendstr(CA_CYAN CA_BRIGHT "Hello"). The code byte is a literal of its own,
// so no hex escape runs on into it.
#define CA_NORMAL "\x01" "n"
#define CA_BRIGHT "\x01" "h"
#define CA_BLINK "\x01" "i"
#define CA_NO_BACKGROUND "\x01" "_"   // normal if blinking or on a background
#define CA_RED "\x01" "r"
#define CA_GREEN "\x01" "g"
#define CA_YELLOW "\x01" "y"
#define CA_BLUE "\x01" "b"
#define CA_CYAN "\x01" "c"
#define CA_WHITE "\x01" "w"
#define CA_ON_RED "\x01" "4"

// The Ctrl-A S code runs this (the node sync); nullptr does nothing.
// doormain installs it, so this layer never depends on the multinode
// services.
extern void (*nodesync_hook)();

// ---- Terminal operations ---------------------------------------------------

// The one ANSI-or-plain decision. Each operation below sends its sequence
// on an ANSI terminal and returns true; on a plain one it sends nothing and
// returns false.
bool ansiterm();
bool cursorleft(int n);    // n columns, the count always written
bool cursorright(int n);
bool stepleft();           // one column, the count left out
bool stepright();
bool erasetoeol();
bool savecursor();
bool restorecursor();
bool clearhome();          // clear the screen, cursor to the top left
// Colour: back to normal, and from one attribute to another without a
// reset (blink and bold on, foreground, background).
void colournormal();
void colourchange(TextAttr from, TextAttr to);

// The terminal probe, sent whatever the drop file said: the RIP query, then
// a request for the cursor position, both blanked again on a terminal that
// shows them as text.
void sendprobe();

// A cursor position report (ESC [ row ; column R) read key by key.
constexpr int CURSOR_REPORT_MAX = 16;
struct CursorReport {
    uint8_t held[CURSOR_REPORT_MAX];
    uint8_t len;       // bytes held so far, from the ESC on
    bool complete;     // the final R came
};
// Takes one key into the report: true when the key belongs to it (held,
// or the final one, which sets complete). False when it does not: the
// held bytes are keys after all and the caller takes them back; this key
// is not held.
bool cursorreportkey(CursorReport& r, uint8_t key);

// A RIP terminal's answer to the probe, read key by key: "RIPSCRIP", up
// to six version digits and perhaps a CR.
constexpr int RIP_REPLY_LEN = 8;
struct RipReply {
    int matched;   // bytes of "RIPSCRIP" matched so far
    int tail;      // version digits taken after it; -1 outside them
    bool rip;      // the whole name came
};
// Keys a step of the reply let go, in the order they came.
struct ReleasedKeys {
    uint8_t key[RIP_REPLY_LEN + 1];
    int n;
};
RipReply ripreply();
// Takes one key: held bytes that turn out to be no part of the reply, and
// perhaps the key itself, are released as keys.
void ripreplykey(RipReply& r, uint8_t key, ReleasedKeys& out);
// Lets go of what the reply holds, and ends its version digits.
void ripreplyrelease(RipReply& r, ReleasedKeys& out);

// Keys the caller's terminal sends as sequences, read one key at a time
// after the ESC that opens them. Another control sequence is taken up to
// its final letter and means nothing.
enum TermKey : uint8_t {
    TERMKEY_NONE = 0,
    TERMKEY_RIGHT,
    TERMKEY_LEFT,
};
enum KeySeqStep : uint8_t {
    KEYSEQ_MORE,       // the key belongs to the sequence; read another
    KEYSEQ_KEY,        // the sequence is complete: a TermKey
    KEYSEQ_SKIPPED,    // a complete sequence of no meaning here
    KEYSEQ_NOT,        // the key is none of it: the caller takes it back
};
constexpr int KEY_SEQUENCE_MAX = 8;
struct KeySequence {
    uint8_t held[KEY_SEQUENCE_MAX];
    uint8_t len;       // bytes held so far, from the ESC on
    bool parameters;   // past the table's keys, in a sequence's parameters
};
// A sequence whose ESC has been read.
KeySequence keysequence();
KeySeqStep keysequencekey(KeySequence& s, uint8_t key, TermKey* found);

// ---- Attributes and screen -------------------------------------------------

// The screen's width in columns.
constexpr int SCREEN_COLUMNS = 80;

// A text attribute: foreground colour in bits 0-2, intensity bit 3,
// background colour in bits 4-6, blink bit 7.
constexpr TextAttr ATTR_FOREGROUND_BITS = 0x07;
constexpr TextAttr ATTR_BACKGROUND_BITS = 0x70;
constexpr TextAttr ATTR_BRIGHT = 0x08;
constexpr TextAttr ATTR_BLINK = 0x80;
constexpr TextAttr ATTR_NORMAL = 0x07;          // light grey on black
constexpr TextAttr ATTR_GREEN = 0x02;
constexpr TextAttr ATTR_BRIGHT_GREEN = 0x0A;
constexpr TextAttr ATTR_BRIGHT_WHITE = 0x0F;
constexpr TextAttr ATTR_BLINK_BRIGHT_RED = 0x8C;
constexpr TextAttr ATTR_BRIGHT_WHITE_ON_BLUE = 0x1F;
constexpr TextAttr ATTR_BLUE_ON_GREY = 0x71;

void setattr(TextAttr attr);
void clearscreen();

// ---- The pause ---------------------------------------------------------------

// The pause prompt: waits for a key. The one call from output up into
// input (a full screen, a form feed or clear after unread text, the Ctrl-A
// P code); it lives with the other prompts in kit/input/prompts.cpp.
void waitkey();

// ---- Call guards and idle wait ---------------------------------------------

void checkcarrier();
void checktime();
// Runs once when a guard ends the call (hang-up, time up, inactivity, the
// host's exit request), before the process ends: doormain installs the
// put-back of message text taken but not yet shown. False when some of
// the caller's data could not be kept. nullptr does nothing.
extern bool (*callend_hook)();
// How a guard ends the call: no more pauses, the hook, exit status 0, or 1
// when the hook could not keep what it had to.
[[noreturn]] void endcall();
// ms 0 is a key prompt's wait: it also ends as soon as a key is waiting.
void idlewait(uint16_t ms);
// The first second (plat_time() scale) at which a key prompt can act without
// a key. While one is set, idlewait(0) sleeps until then or until a key,
// hang-up, end of input or break key comes, and then to the tick boundary as
// ever; readkey sets it around each poll and clears it after.
void setidlewake(int64_t time);
void clearidlewake();
// The first second at which checktime ends the call; false when the caller
// has no time limit.
bool timeupat(int64_t* time);
// Number of ticks idlewait(ms) waits for (the budget plus one).
uint16_t idleticks(uint16_t ms);
