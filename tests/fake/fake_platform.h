// A stand-in for the terminal, clock and process services: scripted keys,
// captured output, a clock and tick counter the test moves, and an exit
// that returns control to the test. Files stay real (use a temporary
// directory, see TempDir).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace fake {

// Thrown by plat_exit so a test regains control.
struct Exit {
    int status;
};

struct State {
    std::string out;            // every byte sent to the caller
    std::string stdout_text;    // what went to standard output
    std::deque<uint16_t> keys;  // waiting keys: char | scan << 8
    uint32_t ticks = 0;         // 55 ms ticks
    int64_t time_base = 1700000000;   // seconds, 64-bit like the door's
    uint64_t ms = 0;            // milliseconds since time_base
    bool hungup = false;
    bool break_seen = false;
    int column = 1;
    int releases = 0;           // calls of plat_idle_release
    int key_sleeps = 0;         // calls of plat_key_sleep
    // With long_sleeps a key prompt's long sleep moves the clock on to the
    // last tick before its deadline, as the real one sleeps through them;
    // without it the sleep returns at once and every tick is a pass.
    bool long_sleeps = false;
    int flushes = 0;
    int socket_fd = -1;         // what plat_use_socket was given
    bool on_stdout = false;     // plat_use_stdout was called
    int term_rows = 0;          // what plat_term_rows reports
    int rows_asked = 0;         // calls of plat_term_rows
    bool utf8 = false;          // what plat_term_utf8 was given last
    int64_t out_until = -1;     // what plat_out_limits was given last
    uint32_t out_stall = 0;
    std::function<void()> on_idle;                 // after each tick
    std::function<void(const char*)> on_open;      // before each plat_open
    int (*break_handler)() = nullptr;
};

extern State st;

// Fresh state of the fake alone (support::freshcall also resets the door).
void reset();
// Queues typed characters (scan code 0).
void type(std::string_view s);
// Queues one key with a scan code (character 0 for an extended key).
void key(uint8_t ch, uint8_t scan);
// Sets the clock to t seconds.
void set_time(int64_t t);
// Moves the clock on by seconds (the tick counter does not move).
void advance(int64_t seconds);
// Presses the break key: the installed handler runs and waits end.
void press_break();
// Output captured since reset, then cleared.
std::string take_output();

// A throwaway directory that becomes the current directory for its life.
struct TempDir {
    TempDir();
    ~TempDir();
    std::string path;   // ends in "/"
    std::string old_cwd;
    // Writes a file (relative to path) with the given bytes.
    void write(const std::string& name, std::string_view bytes) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    // Sets a file's modification time.
    void touch(const std::string& name, int64_t mtime) const;
};

}  // namespace fake
