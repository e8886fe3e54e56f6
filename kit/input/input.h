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
