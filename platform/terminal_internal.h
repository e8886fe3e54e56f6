// Pieces of the terminal service that the process service needs.
#pragma once

// Puts the terminal settings back as they were before raw mode; safe to
// call more than once and from a signal handler.
void term_restore();

// The descriptor keys arrive on, for a wait that wakes on a key; -1 once
// the input has ended.
int term_key_fd();
