// Bulletin sets shared by several end-to-end tests.
#pragma once

#include <cstdint>
#include <string>

#include "door/door.h"
#include "kit/context/context.h"
#include "tests/e2e/harness.h"

namespace e2e {

// A second on which the caller last left the bulletins; even, because file
// times reach the door in two-second steps.
constexpr int32_t T0 = 1700000000;

// The title lines as the door writes them.
inline const std::string TITLE = "Korvel Bulletins v" KV_VERSION "  " KV_NOTICE;
// Where the door waits at its question and at its menu prompt.
inline const std::string QUESTION = "(Y/n) ? ";
inline const std::string MENU = "uit]: ";
inline const std::string PAUSE = "[Hit a key] ";
inline const std::string MENU_PROMPT = "Bulletin to Read [#, New, List, Quit]: ";
// The clear screen of an ANSI terminal: erase, then the cursor home.
inline const std::string CLS = "\x1b[2J\x1b[H";
// The pause prompt in colour, as it reaches the caller after normal text.
inline const std::string PAUSE_RED = "\x1b[31m\x1b[1m[Hit a key] ";

// Caller "Test Caller", user 7, on an ANSI colour terminal with 24 rows;
// KVNOTES.LST lists 12 bulletins, of which 3 and 12 changed after T0, the
// second recorded in record 7 of KVNOTES.USR; BULLETIN.ASC is the menu.
void road_tree(const Tree& t, const DropFile& d = {});
// The road tree as a DOOR32.SYS host leaves it for a caller on node 1:
// no XTRN.DAT, node or name file, this comm type and handle.
void door32_tree(const Tree& t, const std::string& comm_type, const std::string& handle);
// The text of bulletin n in road_tree.
std::string road_text(int n);

// n lines "Line 01" ... each ending in CR LF.
std::string numbered_lines(int n);

}  // namespace e2e
