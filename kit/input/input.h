// Terminal input: key reading with the key-ahead ring, hot-key pop-ups and
// inactivity limits; choice and number input.
#pragma once

#include <cstdint>

#include "kit/context/context.h"

using InputMode = uint16_t;

enum : InputMode {
    IN_UPPER = 0x0001,
    IN_CAPWORDS = 0x0002,
    IN_DIGITS = 0x0004,
    IN_WRAP = 0x0008,
    IN_CODES = 0x0010,
    IN_FIELD = 0x0040,
    IN_EDIT = 0x0080,
    IN_EMPTYQUIT = 0x0100,
    IN_NOCRLF = 0x0200,
    IN_LETTERS = 0x0400,
    IN_DEFAULT = 0x0800,
    IN_IDLE = 0x1000,
    IN_NOIDLE = 0x2000,
};

constexpr uint16_t CHOICE_NUMBER = 0x8000;

// ---- Key codes -----------------------------------------------------------------

// Keys as readkey returns them.
enum : uint8_t {
    KEY_BREAK = 0x03,       // Ctrl-C, and what pollkey returns while abort_flag is set
    KEY_STOP = 0x0B,        // Ctrl-K: at a pause, stops the text as Ctrl-C does
    KEY_BELL = 0x07,
    KEY_BACKSPACE = 0x08,
    KEY_TAB = 0x09,
    KEY_ENTER = 0x0D,
    KEY_ESCAPE = 0x1B,
    KEY_DELETE = 0x7F,
};

// Hot keys: at any key prompt they open a pop-up and never reach the
// prompt itself.
enum : uint8_t {
    HOTKEY_SENDMSG = 0x10,      // Ctrl-P
    HOTKEY_LISTNODES = 0x15,    // Ctrl-U
    HOTKEY_SENDMSG_ALT = 0x1E,  // Ctrl-^
};

// The line editor's control keys.
enum : uint8_t {
    EDKEY_CODE = 0x01,          // Ctrl-A: a Ctrl-A code, with IN_CODES
    EDKEY_HOME = 0x02,          // Ctrl-B
    EDKEY_DELWORD_RIGHT = 0x04, // Ctrl-D
    EDKEY_END = 0x05,           // Ctrl-E
    EDKEY_RIGHT = 0x06,         // Ctrl-F
    EDKEY_WORD_RIGHT = 0x0E,    // Ctrl-N
    EDKEY_REDRAW = 0x12,        // Ctrl-R
    EDKEY_CENTRE = 0x16,        // Ctrl-V
    EDKEY_DELWORD_LEFT = 0x17,  // Ctrl-W
    EDKEY_ERASE_LINE = 0x18,    // Ctrl-X
    EDKEY_ERASE_EOL = 0x19,     // Ctrl-Y
    EDKEY_WORD_LEFT = 0x1C,     // Ctrl-backslash
    EDKEY_LEFT = 0x1D,          // Ctrl-]
    EDKEY_INSERT = 0x1F,        // Ctrl-_
};

// The local keyboard's Up key arrives as this code, the value of
// HOTKEY_SENDMSG_ALT. The two stay apart because pollkey hands a local
// cursor key back before it looks for hot keys: Up never opens a pop-up,
// and the line editor ignores it.
constexpr uint8_t LOCALKEY_UP = 0x1E;
static_assert(LOCALKEY_UP == HOTKEY_SENDMSG_ALT, "the local Up key shares its code with Ctrl-^");

uint8_t pollkey(InputMode mode);
uint8_t readkey(InputMode mode);
void pushkey(uint8_t key);

// Runs fn inside the pop-up frame: the interrupted line is saved, CR LF,
// fn, CR LF, and the line is written again in its start colour.
void runpopup(void (*fn)(int), int arg);

// The two pop-ups the hot keys open; doormain installs them, nullptr shows
// nothing. The argument of the who's-online list is 1 to include this node.
extern void (*hook_sendnodemsg)(int unused);
extern void (*hook_listnodes)(int include_self);

// ---- Line editor -------------------------------------------------------------

// Reads one line of free text into buffer (max + 1 bytes, 256 with IN_CODES).
// max is taken as 1 to 80. Returns the line's length as each ending gives it.
int16_t editline(char* buffer, int16_t max, InputMode mode);
// Writes text again from the start of the field, cursor back at its place.
void redrawline(const char* text, int16_t cursor, int16_t length, InputMode mode);
// Removes the Ctrl-A codes a caller may not type; returns how many 0x01
// bytes the text held.
uint8_t stripcodes(char* text);

// ---- Prompts -------------------------------------------------------------------

// Yes/no questions; Enter gives the default shown in capitals. askno
// returns true for No.
bool askyes(const char* question);
bool askno(const char* question);

// ---- Choice and number input -----------------------------------------------

uint16_t readchoice(char* keys, int16_t max);
int16_t readnumber(int16_t max);
