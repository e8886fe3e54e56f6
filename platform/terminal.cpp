// The caller's terminal on Linux: door output queued to standard error
// (standard output, or the host's telnet socket, when the loader says so),
// keys read from standard input or that socket, the terminal in raw mode
// while the door runs, hang-up, break key and window size from signals.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/column.h"
#include "platform/cp437.h"
#include "platform/platform.h"
#include "platform/syscalls_internal.h"
#include "platform/telnet.h"
#include "platform/terminal_internal.h"

namespace {

// A host may wire the caller to standard output (plat_use_stdout) or hand
// over its telnet socket (plat_use_socket) instead.
int out_fd = 2;
int in_fd = 0;
bool on_socket = false;
TelnetState telnet;
constexpr size_t OUT_SIZE = 4096;
constexpr size_t IN_SIZE = 4096;

uint8_t out_buf[OUT_SIZE];
size_t out_len = 0;
bool output_broken = false;

uint8_t in_buf[IN_SIZE];
size_t in_pos = 0;
size_t in_len = 0;
bool input_ended = false;
bool input_is_tty = false;

int column = 1;

// A UTF-8 terminal: output translated, typed characters decoded.
bool term_utf8 = false;

volatile std::sig_atomic_t hangup_signal = 0;
// A signal that ends the process (SIGTERM and its kind), ended as a hang-up.
volatile std::sig_atomic_t end_signal = 0;
// The window size is read again after every SIGWINCH; -1 until first asked.
volatile std::sig_atomic_t winch_seen = 0;
int tty_rows = -1;
volatile std::sig_atomic_t break_seen = 0;
int (*volatile break_handler)() = nullptr;

bool signals_ready = false;
bool terminal_ready = false;
struct termios saved_termios;
volatile std::sig_atomic_t raw_active = 0;

void defaultdeath(int sig) {
    term_restore();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// The signals that end a key sleep each leave a byte here too, so a sleep
// that starts just after one came wakes at once without the signals being
// held back around every sleep; -1 when the system gives no pipe.
int wake_pipe[2] = {-1, -1};

void wake() {
    if (wake_pipe[1] < 0) return;
    const int saved_errno = errno;
    // Full means a wake is already waiting.
    (void)!::write(wake_pipe[1], "", 1);
    errno = saved_errno;
}

void on_hangup(int) {
    hangup_signal = 1;
    wake();
}

// The call ends at the next guard, as at a hang-up; a second signal while
// that ending runs is not waited for.
void on_end(int sig) {
    if (end_signal) defaultdeath(sig);
    end_signal = sig;
    wake();
}

void on_winch(int) { winch_seen = 1; }

void on_break(int sig) {
    const int saved_errno = errno;
    break_seen = 1;
    int (*h)() = break_handler;
    if (h && h() != 0) {
        wake();
        errno = saved_errno;
        return;
    }
    defaultdeath(sig);
}

// A signal that the starter set to be ignored stays ignored.
void catchsignal(int sig, void (*fn)(int), int flags = SA_RESTART) {
    struct sigaction old{};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
    struct sigaction sa{};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

constexpr int END_SIGNALS[] = {SIGTERM, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU};

void setupsignals() {
    if (signals_ready) return;
    signals_ready = true;
    struct sigaction sa{};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);  // a closed output shows as EPIPE instead
    // A write past a file-size limit then fails with EFBIG, so the callers'
    // take-back of a short write and their messages run, instead of the
    // process dying inside a message or a mark.
    sigaction(SIGXFSZ, &sa, nullptr);
    if (sys.pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
    catchsignal(SIGINT, on_break);
    // Not restarted: a hang-up must break a write blocked on a caller who
    // no longer reads.
    catchsignal(SIGHUP, on_hangup, 0);
    // A host, a timer or a resource limit may end the process with any of
    // these: the call ends as at a hang-up, so taken messages go back. Not
    // restarted, so a blocked write or wait sees it at once. Fault signals
    // are left alone.
    for (int sig : END_SIGNALS) catchsignal(sig, on_end, 0);
    // A mask the host left behind would keep them from ever coming; one
    // already waiting comes now, to its handler.
    sigset_t caught;
    sigemptyset(&caught);
    sigaddset(&caught, SIGINT);
    sigaddset(&caught, SIGHUP);
    term_add_end_signals(&caught);
    sys.sigprocmask(SIG_UNBLOCK, &caught, nullptr);
}

void restoreatexit() { term_restore(); }

// Raw mode before the first byte in or out: keys arrive one by one, unechoed
// and untranslated, and the bytes out pass untranslated too.
void setupterminal() {
    setupsignals();
    if (terminal_ready) return;
    terminal_ready = true;
    input_is_tty = sys.isatty(in_fd) == 1;
    if (!input_is_tty || sys.tcgetattr(in_fd, &saved_termios) != 0) return;
    struct termios raw = saved_termios;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    std::atexit(restoreatexit);
    if (sys.tcsetattr(in_fd, TCSANOW, &raw) == 0) raw_active = 1;
}

// How long a write may wait for a caller who takes nothing, and the wall
// second the call's time runs out (0: untimed); the guards keep them.
uint32_t stall_limit = 300;
int64_t out_until = 0;

uint64_t monotonic_ns() {
    struct timespec ts{};
    sys.clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Milliseconds a write that took nothing since stalled_ns may still wait;
// 0 or less when the stall limit or the time left has passed.
int64_t writewait_ms(uint64_t stalled_ns) {
    const int64_t waited = static_cast<int64_t>((monotonic_ns() - stalled_ns) / 1'000'000u);
    int64_t left = static_cast<int64_t>(stall_limit) * 1000 - waited;
    if (out_until != 0) {
        struct timespec now{};
        sys.clock_gettime(CLOCK_REALTIME, &now);
        const int64_t to_end = (out_until - static_cast<int64_t>(now.tv_sec)) * 1000 - now.tv_nsec / 1'000'000;
        if (to_end < left) left = to_end;
    }
    return left;
}

// A terminal or pipe is written through a descriptor of its own, opened
// non-blocking, so a caller who stops reading cannot hold a write for ever;
// its flag touches neither the host's descriptor nor the key input. A
// socket needs none: it is sent to with MSG_DONTWAIT. Anything else, or a
// reopen the system refuses, is written as it is. Kept for the standard
// descriptors; -2 until first written.
int nb_fds[3] = {-2, -2, -2};
bool tty_fds[3] = {false, false, false};
constexpr int SEND_FD = -3;

int reopen(int fd) {
    struct stat st{};
    if (sys.fstat(fd, &st) != 0) return -1;
    if (S_ISSOCK(st.st_mode)) return SEND_FD;
    tty_fds[fd] = S_ISCHR(st.st_mode) && sys.isatty(fd) == 1;
    if (!S_ISFIFO(st.st_mode) && !tty_fds[fd]) return -1;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    constexpr int FLAGS = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    const int got = sys.open(path, FLAGS, 0);
    if (got >= 0 || !tty_fds[fd]) return got;
    // No /proc (a chroot): a terminal also opens by its name, when that
    // name is still this terminal.
    char name[128];
    if (ttyname_r(fd, name, sizeof name) != 0) return -1;
    const int named = sys.open(name, FLAGS, 0);
    struct stat by_name{};
    if (named >= 0 && (sys.fstat(named, &by_name) != 0 || by_name.st_rdev != st.st_rdev)) {
        sys.close(named);
        return -1;
    }
    return named;
}

// The descriptor to write fd's bytes to; *sock when it takes send.
int writer(int fd, bool* sock) {
    *sock = on_socket && fd == out_fd;
    if (*sock || fd < 0 || fd > 2) return fd;
    if (nb_fds[fd] == -2) nb_fds[fd] = reopen(fd);
    *sock = nb_fds[fd] == SEND_FD;
    return nb_fds[fd] >= 0 ? nb_fds[fd] : fd;
}

// When the door last wrote to a terminal on standard output; 0 never.
uint64_t pty_written_ns = 0;

// Writes all n bytes; false when the descriptor refuses them, or takes
// nothing for the stall limit or up to the end of the call's time. A
// vanished or stalled reader is reported through *gone.
bool sendall(int fd, const uint8_t* p, size_t n, bool* gone) {
    bool sock;
    const int wfd = writer(fd, &sock);
    const bool waits_itself = sock || wfd != fd;
    uint64_t stalled_ns = 0;
    while (n > 0) {
        // After a hang-up nobody reads: nothing more is written. After an
        // end signal the caller still reads: what the door has taken as
        // shown reaches the screen, and the call ends at the next guard;
        // but the ending never waits for room (nor writes where a write
        // could block).
        if (hangup_signal) return false;
        if (end_signal && !waits_itself) {
            if (gone) *gone = true;
            return false;
        }
        ssize_t w = sock ? sys.send(wfd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL) : sys.write(wfd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
            stalled_ns = 0;
            if (fd == 1 && tty_fds[1]) pty_written_ns = monotonic_ns();
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (stalled_ns == 0) stalled_ns = monotonic_ns();
            const int64_t left = end_signal ? 0 : writewait_ms(stalled_ns);
            if (left <= 0) {
                if (gone) *gone = true;
                return false;
            }
            struct pollfd pfd{wfd, POLLOUT, 0};
            sys.poll(&pfd, 1, left > INT32_MAX ? INT32_MAX : static_cast<int>(left));
            continue;
        }
        if (w < 0 && gone && (errno == EPIPE || errno == EIO || errno == ECONNRESET)) *gone = true;
        // A socket the host closed under the door is a hang-up too.
        if (w < 0 && gone && on_socket && (errno == EBADF || errno == ENOTCONN)) *gone = true;
        return false;
    }
    return true;
}

// Puts bytes in the queue as they are, sending it first when they do not
// fit. Telnet answers go this way, between whole characters.
void queueraw(const uint8_t* p, size_t n) {
    if (out_len + n > OUT_SIZE) plat_out_flush();
    std::memcpy(out_buf + out_len, p, n);
    out_len += n;
}

// Answers leave with the next flush, which comes before any wait.
void queueanswer(const uint8_t* p, size_t n, void*) { queueraw(p, n); }

// Queues one character's bytes; on the telnet socket the byte 0xFF goes
// as IAC IAC, so the client never takes text for a command.
void queueform(const uint8_t* form, size_t len) {
    if (!on_socket) {
        queueraw(form, len);
        return;
    }
    uint8_t doubled[6];
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        doubled[n++] = form[i];
        if (form[i] == TN_IAC) doubled[n++] = TN_IAC;
    }
    queueraw(doubled, n);
}

// When the input was last found empty (monotonic ns).
constexpr uint64_t FRESH_NS = 50'000;
uint64_t empty_ns = UINT64_MAX - FRESH_NS;

// True when the bytes waiting are only the start of a UTF-8 character.
bool partialkey() {
    int key;
    return term_utf8 && in_pos < in_len && utf8key(in_buf + in_pos, in_len - in_pos, &key) == 0;
}

// Reads what the key input holds into the key buffer, behind any start of
// a UTF-8 character kept in front; revents is what a poll of the input
// just found there, so the read never waits.
void readkeys(short revents) {
    const size_t keep = in_len - in_pos;
    std::memmove(in_buf, in_buf + in_pos, keep);
    in_pos = 0;
    in_len = keep;
    if (revents & POLLNVAL) {
        input_ended = true;
        return;
    }
    ssize_t n;
    do {
        n = sys.read(in_fd, in_buf + keep, IN_SIZE - keep);
    } while (n < 0 && errno == EINTR);
    // Less than there was room for: nothing else was waiting.
    if (n > 0 && static_cast<size_t>(n) < IN_SIZE - keep) empty_ns = monotonic_ns();
    if (n > 0 && on_socket) {
        in_len = keep + telnet_input(&telnet, in_buf + keep, static_cast<size_t>(n), queueanswer, nullptr);
    } else if (n > 0) {
        in_len = keep + static_cast<size_t>(n);
    } else if (n == 0) {
        // A raw terminal reads nothing without a key; only a hang-up ends it.
        if (!input_is_tty || (revents & (POLLHUP | POLLERR))) input_ended = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        input_ended = true;
    }
}

// Refills the key buffer from standard input when it is empty, or holds
// only the start of a UTF-8 character, never waiting. A key test within
// FRESH_NS of a look that found the input empty takes that answer: a
// prompt's hang-up check and key test come back to back after every key,
// and a key that comes between is found at once by the sleep that follows,
// or by the next key test during output.
void fillkeys() {
    if ((in_pos < in_len && !partialkey()) || input_ended) return;
    const uint64_t now = monotonic_ns();
    if (now - empty_ns < FRESH_NS) return;
    struct pollfd pfd{in_fd, POLLIN, 0};
    if (sys.poll(&pfd, 1, 0) > 0)
        readkeys(pfd.revents);
    else
        empty_ns = now;
}

// Drops the waiting bytes of a UTF-8 terminal that make no CP437 key.
void dropnonkeys() {
    while (in_pos < in_len) {
        int key;
        const size_t used = utf8key(in_buf + in_pos, in_len - in_pos, &key);
        if (used == 0) {
            // A character cut off by the end of the input never comes whole.
            if (input_ended) in_pos = in_len;
            return;
        }
        if (key >= 0) return;
        in_pos += used;
    }
}

// Fills the key buffer; true when a key is at its front. A UTF-8 terminal's
// bytes are read at most twice, so a stream of dropped bytes cannot hold
// up the caller of a key test.
bool keyready() {
    fillkeys();
    if (!term_utf8) return in_pos < in_len;
    dropnonkeys();
    if (in_pos >= in_len || partialkey()) {
        fillkeys();
        dropnonkeys();
    }
    return in_pos < in_len && !partialkey();
}

// Queues one byte as the caller's terminal takes it (its UTF-8 form, IAC
// doubled); sends the queue first when the byte's form does not fit.
void queuechar(uint8_t ch) {
    if (!term_utf8) {
        queueform(&ch, 1);
        return;
    }
    uint8_t form[3];
    const size_t len = utf8out(ch, form);
    queueform(form, len);
}

}  // namespace

// A host that reads the door's pty (stdio mode) may stop copying the
// moment the door has exited, losing the last screen. The slave side
// cannot see whether the master has read (on Linux TIOCOUTQ on it reads 0
// and tcdrain returns at once), so the door lingers for a bound after its
// last write there; the host closing its side, a hang-up or an end signal
// cut it short. A socket needs none: the kernel sends after the exit.
void term_last_words() {
    constexpr uint64_t LINGER_NS = 200'000'000;
    if (pty_written_ns == 0 || hangup_signal || end_signal || output_broken) return;
    const uint64_t until = pty_written_ns + LINGER_NS;
    const int fd = nb_fds[1] >= 0 ? nb_fds[1] : 1;
    for (;;) {
        const uint64_t now = monotonic_ns();
        if (now >= until) return;
        struct pollfd pfd{fd, 0, 0};
        const uint64_t rest = until - now;
        const struct timespec left{static_cast<time_t>(rest / 1'000'000'000u), static_cast<long>(rest % 1'000'000'000u)};
        const int r = sys.ppoll(&pfd, 1, &left, nullptr);
        if (r > 0 || (r < 0 && (errno != EINTR || hangup_signal || end_signal))) return;
    }
}

int term_end_signal() { return end_signal; }

void term_add_end_signals(sigset_t* set) {
    for (int sig : END_SIGNALS) sigaddset(set, sig);
}

void term_restore() {
    if (!raw_active) return;
    sys.tcsetattr(in_fd, TCSANOW, &saved_termios);
    raw_active = 0;
}

int term_key_fd() {
    setupterminal();
    return input_ended ? -1 : in_fd;
}

bool term_wait_over() {
    if (hangup_signal || end_signal || output_broken || input_ended) return true;
    if (in_pos >= in_len) return false;
    if (!term_utf8) return true;
    dropnonkeys();
    return in_pos < in_len && !partialkey();
}

void term_keys_ready(short revents) {
    if (!input_ended) readkeys(revents);
}

int term_wake_fd() {
    setupsignals();
    return wake_pipe[0];
}

void term_wake_taken() {
    uint8_t bytes[16];
    while (sys.read(wake_pipe[0], bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes)) {
    }
}

// ---- Door output ---------------------------------------------------------

void plat_out_binary() {
    setupsignals();
}

void plat_out_byte(uint8_t ch) {
    setupterminal();
    column = trackcolumn(column, ch);
    if (term_utf8 || on_socket)
        queuechar(ch);
    else
        out_buf[out_len++] = ch;
    if (out_len == OUT_SIZE) plat_out_flush();
}

namespace {

// The telnet socket's block path: runs without 0xFF are copied whole, each
// 0xFF takes two places. Returns how many bytes it took.
size_t queuedoubled(const uint8_t* bytes, size_t n) {
    size_t take = 0;
    while (take < n) {
        const size_t room = OUT_SIZE - out_len;
        if (bytes[take] == TN_IAC) {
            if (room < 2) break;
            out_buf[out_len++] = TN_IAC;
            out_buf[out_len++] = TN_IAC;
            take++;
            continue;
        }
        size_t len = n - take < room ? n - take : room;
        if (const void* ff = std::memchr(bytes + take, TN_IAC, len))
            len = static_cast<size_t>(static_cast<const uint8_t*>(ff) - (bytes + take));
        std::memcpy(out_buf + out_len, bytes + take, len);
        out_len += len;
        take += len;
        if (out_len == OUT_SIZE) break;
    }
    return take;
}

}  // namespace

size_t plat_out_bytes(const uint8_t* bytes, size_t n) {
    setupterminal();
    if (on_socket && !term_utf8) {
        // Room for a doubled 0xFF, so the run takes at least one byte.
        if (OUT_SIZE - out_len < 2) plat_out_flush();
        const size_t take = queuedoubled(bytes, n);
        if (out_len == OUT_SIZE) plat_out_flush();
        column = trackcolumns(column, bytes, take);
        return take;
    }
    if (term_utf8) {
        // As many bytes as fit in their forms; a queue sent on the way
        // ends the run, as when it fills.
        size_t take = 0;
        while (take < n) {
            const size_t before = out_len;
            queuechar(bytes[take++]);
            const bool sent = out_len <= before;
            if (out_len == OUT_SIZE) plat_out_flush();
            if (sent || out_len == 0) break;
        }
        column = trackcolumns(column, bytes, take);
        return take;
    }
    const size_t take = n < OUT_SIZE - out_len ? n : OUT_SIZE - out_len;
    std::memcpy(out_buf + out_len, bytes, take);
    out_len += take;
    column = trackcolumns(column, bytes, take);
    if (out_len == OUT_SIZE) plat_out_flush();
    return take;
}

void plat_out_flush() {
    if (out_len == 0) return;
    setupterminal();
    if (!output_broken) sendall(out_fd, out_buf, out_len, &output_broken);
    out_len = 0;
}

void plat_term_utf8(bool on) { term_utf8 = on; }

void plat_stdout(const char* text) {
    setupsignals();
    plat_out_flush();
    if (text) sendall(1, reinterpret_cast<const uint8_t*>(text), std::strlen(text), nullptr);
}

// Raw mode belongs to a terminal, and a socket is none: the terminal set-up
// that follows finds no tty and leaves standard input alone. Only a socket
// will do: a file would fill with the call, a read-only descriptor swallow
// it, and /dev/zero hold down a key for ever.
bool plat_use_socket(int fd) {
    struct stat st{};
    if (fd < 0 || sys.fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    plat_out_flush();
    term_restore();
    out_fd = fd;
    in_fd = fd;
    empty_ns = UINT64_MAX - FRESH_NS;
    on_socket = true;
    telnet_start(&telnet);
    terminal_ready = false;
    input_is_tty = false;
    return true;
}

void plat_out_limits(int64_t until, uint32_t stall_seconds) {
    out_until = until;
    stall_limit = stall_seconds;
}

void plat_use_stdout() {
    plat_out_flush();
    out_fd = 1;
}

int plat_term_rows() {
    if (on_socket) return telnet.rows;
    if (tty_rows < 0) {
        setupsignals();
        catchsignal(SIGWINCH, on_winch);
        sigset_t winch;
        sigemptyset(&winch);
        sigaddset(&winch, SIGWINCH);
        sys.sigprocmask(SIG_UNBLOCK, &winch, nullptr);
        winch_seen = 1;
    }
    if (winch_seen) {
        winch_seen = 0;
        struct winsize ws{};
        tty_rows = sys.getwinsize(out_fd, &ws) == 0 ? ws.ws_row : 0;
    }
    return tty_rows;
}

// ---- Keyboard ------------------------------------------------------------

bool plat_key_waiting() {
    setupterminal();
    plat_out_flush();
    return keyready();
}

uint16_t plat_key_take() {
    setupterminal();
    plat_out_flush();
    if (!keyready()) return 0;
    if (!term_utf8) return in_buf[in_pos++];
    int key;
    in_pos += utf8key(in_buf + in_pos, in_len - in_pos, &key);
    return static_cast<uint16_t>(key);
}

// ---- Connection and break key ----------------------------------------------

bool plat_hungup() {
    setupterminal();
    // What the door answered goes out before the input is looked at.
    plat_out_flush();
    if (hangup_signal || end_signal || output_broken) return true;
    keyready();
    return input_ended && in_pos >= in_len;
}

void plat_set_break_handler(int (*handler)()) {
    break_handler = handler;
    setupsignals();
}

void plat_break_clear() { break_seen = 0; }
bool plat_break_seen() { return break_seen != 0; }

// ---- Local console ---------------------------------------------------------

void plat_console_clear() {}
int plat_console_column() { return column; }
