// The door's only window on the operating system. Door and kit code call
// these procedures and nothing else of the OS; a fake for unit tests
// replaces the terminal, clock and process services, and a port to another
// system replaces this folder.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// ---- Door output (the caller's byte stream) -------------------------------

// Readies the door output for untranslated bytes; nothing can fail on POSIX.
void plat_out_binary();
// Queues one byte for the caller. Bytes leave in order; the queue is sent to
// the OS when it fills and before any key test, wait, sleep or exit.
void plat_out_byte(uint8_t ch);
// Queues bytes as plat_out_byte would one by one, up to n of them: it stops
// right after the queue is sent, so that a break key pressed meanwhile is
// seen before the next byte. Returns how many it took (1 or more when n is).
size_t plat_out_bytes(const uint8_t* bytes, size_t n);
// Sends whatever is queued.
void plat_out_flush();
// Writes text to standard output (the loader's failure messages), unbuffered.
void plat_stdout(const char* text);
// For a caller whose terminal reads and sends UTF-8 (off at start): bytes
// 0x80-0xFF queued leave as their CP437 characters in UTF-8 (no escape
// sequence holds one), and a typed UTF-8 character arrives as its CP437 byte (dropped
// when CP437 has none). Column tracking and the bytes taken by
// plat_out_bytes still count the CP437 bytes.
void plat_term_utf8(bool on);

// Makes fd (a host's telnet socket) the door's terminal: output is written
// to it and keys read from it, instead of standard error and input, both
// through the telnet protocol; its end, hang-up or a closed descriptor end
// the call as theirs would. Call before the first byte in or out. False
// when fd is not an open socket.
bool plat_use_socket(int fd);
// The limits of a wait to write to the caller: until is the wall-clock
// second (plat_time) the call's time runs out, 0 for none, and a write may
// take nothing for stall_seconds (300 until set). When either passes the
// output counts as broken, and plat_hungup says so.
void plat_out_limits(int64_t until, uint32_t stall_seconds);
// Sends the door output to standard output instead of standard error, for
// hosts that wire the caller to standard input and output. Call before the
// first byte out.
void plat_use_stdout();
// The caller's screen height in rows as the terminal reports it: the
// client's last NAWS on a telnet socket, else the window size of a terminal
// on the door output, followed through SIGWINCH. 0 when neither says.
int plat_term_rows();

// ---- Keyboard service ----------------------------------------------------

// True when a key is waiting; never takes it and never waits.
bool plat_key_waiting();
// Takes the waiting key: low 8 bits the character (0 for an extended key),
// high 8 bits the PC scan code. Returns 0 when no key is waiting.
uint16_t plat_key_take();

// ---- Connection and break key ---------------------------------------------

// True once the caller's connection is gone: key input ended (after every
// byte sent before the end was read), a hang-up signal, a broken or stalled
// output, or a signal that ends the process (SIGTERM, SIGQUIT and their
// kind), which ends the call as a hang-up does.
bool plat_hungup();
// Installs the break-key callback (called from a signal handler, so it may
// only set a signal-safe flag). A nonzero result lets the program go on.
void plat_set_break_handler(int (*handler)());
// Break-key notice for a wait in progress: cleared at the start of a wait,
// set by every break-key press.
void plat_break_clear();
bool plat_break_seen();

// ---- Timer and clock -----------------------------------------------------

// Monotonic count of 55 ms ticks.
uint32_t plat_ticks();
// Gives the processor away until the next tick boundary (or a break-key
// press). With wake_on_key it also returns as soon as a key is waiting.
// idle_mode is accepted for the host's sake; every mode sleeps.
void plat_idle_release(uint16_t idle_mode, bool wake_on_key);
// A key prompt's long sleep: gives the processor away until a key is
// waiting, the input ends or hangs up, the break key is pressed, the wall
// clock is set, or plat_time() reaches until (returns at once when it has).
// It never waits for a tick boundary: the idle release that follows does.
void plat_key_sleep(int64_t until);
// Seconds since 1 January 1970. Every time the door holds is 64-bit, so
// nothing turns over in 2038 or 2106.
int64_t plat_time();
// A local DOS date and time, converted through the local time zone to the
// scale of plat_time().
int64_t plat_local_to_time(int year, int month, int day, int hour, int minute, int second);

// ---- Local console ---------------------------------------------------------

// There is no local window; clearing does nothing.
void plat_console_clear();
// Column of the cursor (1 = left edge), tracked from the bytes written.
int plat_console_column();

// ---- Files ---------------------------------------------------------------

enum PlatAccess : uint8_t {
    PLAT_READ = 0,           // existing file, reading
    PLAT_READWRITE = 1,      // existing file, reading and writing
    PLAT_WRITE_CREATE = 2,   // writing, created when missing, contents kept
    PLAT_WRITE_APPEND = 3,   // as PLAT_WRITE_CREATE, every write at the end
};
enum PlatShare : uint8_t {
    PLAT_DENY_NONE = 0,
    PLAT_DENY_WRITE = 1,
    PLAT_DENY_ALL = 2,
};
enum PlatError : uint8_t {
    PLAT_OK = 0,
    PLAT_DENIED = 1,     // sharing conflict with another open
    PLAT_NOTFOUND = 2,   // the file or its directory does not exist
    PLAT_FAILED = 3,     // any other failure
};

// Opens a file untranslated with the given sharing. Returns a handle or -1;
// *err (when given) tells why it failed.
int plat_open(const char* path, PlatAccess access, PlatShare share, PlatError* err);
// Reads or writes up to n bytes; returns the count, or -1.
long plat_read(int fd, void* buf, size_t n);
long plat_write(int fd, const void* buf, size_t n);
// Moves to an absolute offset; returns the new offset or -1. Lengths and
// offsets are 64-bit: a file past 4 GiB is never taken for a short one.
int64_t plat_seek(int fd, uint64_t offset);
// Length of an open file, or -1.
int64_t plat_length(int fd);
bool plat_truncate(int fd, uint64_t length);
void plat_close(int fd);
// The system's words for why the last failed open, read, write, seek or
// length failed, for a log line.
const char* plat_file_error();
bool plat_delete(const char* path);
// True when path names an existing directory.
bool plat_isdir(const char* path);

// Byte-range locks that refuse other processes' locks and locked reads.
bool plat_lock(int fd, uint32_t offset, uint32_t length);
void plat_unlock(int fd, uint32_t offset, uint32_t length);
// Reads n bytes at offset under a brief shared lock of the same range;
// returns -1 while another process holds a lock on it.
long plat_read_at(int fd, uint32_t offset, void* buf, size_t n);
long plat_write_at(int fd, uint32_t offset, const void* buf, size_t n);

// ---- Directory search (DOS wildcards, ordinary files only) ----------------

struct PlatFind {
    char name[256];      // the match's name as stored
    // The modification time, rounded up to 2 s (see plat_dosstamp): a local
    // DOS stamp cannot tell the two hours of an autumn change apart.
    int64_t mtime;
    uint64_t size;       // bytes, past 4 GiB too
    void* dir;           // search state; nullptr when no search is open
    char pattern[256];   // file-name part of the pattern
};
// Starts a search; false when nothing matches (no search stays open).
bool plat_findfirst(const char* pattern, PlatFind* f);
// Next match; false at the end (the search is closed then).
bool plat_findnext(PlatFind* f);
// Ends a search early.
void plat_findclose(PlatFind* f);
// A match's mtime as a DOS stamp in local time: 2-second steps, held at
// 1 Jan 1980 before it and at the last day of 2107 after it.
void plat_dosstamp(int64_t mtime, uint16_t* date, uint16_t* time);

// ---- Process -------------------------------------------------------------

// Called first, before anything opens a file: a host that starts the door
// with standard input, output or error closed gets /dev/null there, so no
// file the door opens takes that number and receives the caller's screen.
void plat_start();
const char* plat_getenv(const char* name);
// Flushes output, restores the terminal, ends the process. After a signal
// that ends the process the status is 128 + its number. A call in stdio mode
// on a pty lingers up to 200 ms after its last write there, so a host that
// stops reading at the exit has the last screen.
[[noreturn]] void plat_exit(int status);

}  // extern "C"
