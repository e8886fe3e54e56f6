// Pieces of the terminal service that the process and clock services
// need: restoring the terminal, and the key descriptor a wait watches.
#pragma once

#include <signal.h>

// Puts the terminal settings back as they were before raw mode; safe to
// call more than once and from a signal handler.
void term_restore();

// The descriptor keys arrive on, for a wait that wakes on a key; -1 once
// the input has ended.
int term_key_fd();

// True when a wait for a key must not start: a key is in the door's
// buffer, or the input ended, the caller hung up or the output broke.
// Makes no system call.
bool term_wait_over();

// After a wait found the key descriptor ready (revents): takes in what it
// holds, without polling it again.
void term_keys_ready(short revents);

// A descriptor that turns readable when SIGINT, SIGHUP or an end signal
// has come, for a wait that must not sleep through one that came just
// before it; -1 when there is none (the wait then holds the signals back).
int term_wake_fd();

// After a wait found term_wake_fd() readable: empties it.
void term_wake_taken();

// The signal (SIGTERM and its kind) that ended the call; 0 when none came.
int term_end_signal();

// Before exit: gives a host that reads the door's pty from standard output
// a bounded moment to take the last bytes.
void term_last_words();

// Adds the signals that end the call as a hang-up to set.
void term_add_end_signals(sigset_t* set);
