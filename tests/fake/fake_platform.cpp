/*
 * Backs the plat_ calls with one shared State: a test queues keys and sets the clock, runs the
 * code under test, then reads back what it left there. Output is collected in memory, and time
 * passes as that code idles or sleeps, not with the real clock. File opens still reach the real
 * plat_open, after a hook, and TempDir gives them a scratch working directory. State outlives a
 * test, so without a reset its keys, hooks and clock carry over into the next.
 */
#include "tests/fake/fake_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/column.h"
#include "platform/platform.h"

namespace fake {

State st;

void reset() { st = State{}; }

void type(std::string_view s) {
    // Going through unsigned char keeps bytes above 0x7F from sign-extending into the scan half of
    // the key.
    for (unsigned char c : s) st.keys.push_back(c);
}

void key(uint8_t ch, uint8_t scan) { st.keys.push_back(static_cast<uint16_t>(ch | (scan << 8))); }

void set_time(int64_t t) {
    st.time_base = t;
    // Dropping the milliseconds already run makes plat_time return exactly t; the tick counter
    // keeps its value.
    st.ms = 0;
}

void advance(int64_t seconds) { st.time_base += seconds; }

void press_break() {
    // Set before the handler runs, so a handler that asks plat_break_seen gets true.
    st.break_seen = true;
    if (st.break_handler) st.break_handler();
}

std::string take_output() {
    std::string s;
    s.swap(st.out);
    return s;
}

TempDir::TempDir() {
    // KV_TEST_TMPDIR puts the throwaway trees elsewhere, e.g. on a network
    // file system.
    const char* parent = std::getenv("KV_TEST_TMPDIR");
    if (!parent || !*parent) parent = "/tmp";
    std::string tmpl = std::string(parent) + "/kvtest.XXXXXX";
    const char* d = mkdtemp(tmpl.data());
    path = std::string(d ? d : parent) + "/";
    old_cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(path);
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::current_path(old_cwd, ec);
    std::filesystem::remove_all(path, ec);
}

void TempDir::write(const std::string& name, std::string_view bytes) const {
    std::filesystem::path p = std::filesystem::path(path) / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream f(std::filesystem::path(path) / name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool TempDir::exists(const std::string& name) const {
    return std::filesystem::exists(std::filesystem::path(path) / name);
}

void TempDir::touch(const std::string& name, int64_t mtime) const {
    struct timespec ts[2];
    ts[0].tv_sec = mtime;
    ts[0].tv_nsec = 0;
    ts[1] = ts[0];
    utimensat(AT_FDCWD, (path + name).c_str(), ts, 0);
}

}  // namespace fake

using fake::st;

void plat_out_binary() {}
void plat_out_byte(uint8_t ch) {
    st.out.push_back(static_cast<char>(ch));
    st.column = trackcolumn(st.column, ch);
}
// May take fewer than n bytes, so the caller has to send the rest again. With 70 bytes held, 70 %
// 64 is 6 and room is 58: a run of 100 returns 58, and the next call starts on a fresh 64.
size_t plat_out_bytes(const uint8_t* bytes, size_t n) {
    // As a 64-byte queue would: a run is taken in pieces up to each send.
    const size_t room = 64 - st.out.size() % 64;
    const size_t take = n < room ? n : room;
    for (size_t i = 0; i < take; i++) plat_out_byte(bytes[i]);
    return take;
}
void plat_out_flush() { st.flushes++; }
void plat_stdout(const char* text) { st.stdout_text += text; }
void plat_term_utf8(bool on) { st.utf8 = on; }

// Keys and output stay scripted; the descriptor is only checked and kept.
bool plat_use_socket(int fd) {
    if (fd < 0 || fcntl(fd, F_GETFD) < 0) return false;
    st.socket_fd = fd;
    return true;
}

void plat_use_stdout() { st.on_stdout = true; }
void plat_out_limits(int64_t until, uint32_t stall_seconds) {
    st.out_until = until;
    st.out_stall = stall_seconds;
}
int plat_term_rows() {
    st.rows_asked++;
    return st.term_rows;
}

bool plat_key_waiting() { return !st.keys.empty(); }
uint16_t plat_key_take() {
    if (st.keys.empty()) return 0;
    uint16_t k = st.keys.front();
    st.keys.pop_front();
    return k;
}

// A hang-up shows once the queued keys are used up, so keys typed before it are still read.
bool plat_hungup() { return st.hungup && st.keys.empty(); }
void plat_set_break_handler(int (*handler)()) { st.break_handler = handler; }
void plat_break_clear() { st.break_seen = false; }
bool plat_break_seen() { return st.break_seen; }

uint32_t plat_ticks() { return st.ticks; }
void plat_idle_release(uint16_t, bool) {
    st.releases++;
    st.ticks++;
    st.ms += 55;
    // Runs last, so the hook sees the clock already moved and can queue a key for the next pass.
    if (st.on_idle) st.on_idle();
}
void plat_key_sleep(int64_t until) {
    st.key_sleeps++;
    if (!st.long_sleeps || !st.keys.empty() || st.hungup || st.break_seen) return;
    const int64_t left = until - plat_time();
    if (left <= 0) return;
    const int64_t ms = static_cast<int64_t>(st.ms);
    const int64_t target_ms = (ms / 1000 + left) * 1000;
    if (target_ms <= ms + 55) return;
    // The - 1 stops the skip short of the deadline, leaving the final tick to plat_idle_release.
    // With ms at 100 and 2 seconds left, the target is 2000 and skip is 1899 / 55 = 34; ms becomes
    // 1970, and the next tick's 2025 crosses it.
    const auto skip = static_cast<uint64_t>((target_ms - ms - 1) / 55);
    st.ticks += static_cast<uint32_t>(skip);
    st.ms += skip * 55;
}
int64_t plat_time() {
    return st.time_base + static_cast<int64_t>(st.ms / 1000);
}

void plat_console_clear() {}
int plat_console_column() { return st.column; }

const char* plat_getenv(const char* name) { return std::getenv(name); }

// Throwing unwinds the caller's stack, so destructors run on the way out, unlike in a real process
// exit.
[[noreturn]] void plat_exit(int status) { throw fake::Exit{status}; }

// Tests see every open attempt (to play another process between attempts).
extern "C" int __real_plat_open(const char* path, PlatAccess access, PlatShare share, PlatError* err);
// The linker's --wrap option sends calls of plat_open here and binds the __real_ name to the
// original.
extern "C" int __wrap_plat_open(const char* path, PlatAccess access, PlatShare share, PlatError* err) {
    if (st.on_open) st.on_open(path);
    return __real_plat_open(path, access, share, err);
}
