// The real system calls behind the platform's table (see syscalls_internal.h).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/syscalls_internal.h"

// Each entry forwards its arguments to the system call and hands back the result, leaving errno
// for the caller to read. The lambdas capture nothing, so they convert to plain function pointers;
// open and fcntl are variadic and need this to get a fixed signature. Entries are matched to
// SysCalls by position, so both orders must change together: the compiler catches a swap of
// different signatures, but not one of close with isatty, or flock with timerfd_create.
constexpr SysCalls sys_real = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](int fd) { return ::close(fd); },
    [](int fd, void* buf, size_t n) { return ::read(fd, buf, n); },
    [](int fd, const void* buf, size_t n) { return ::write(fd, buf, n); },
    [](int fd, const void* buf, size_t n, int flags) { return ::send(fd, buf, n, flags); },
    [](int fd, void* buf, size_t n, off_t offset) { return ::pread(fd, buf, n, offset); },
    [](int fd, const void* buf, size_t n, off_t offset) { return ::pwrite(fd, buf, n, offset); },
    [](int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); },
    [](int fd, struct stat* st) { return ::fstat(fd, st); },
    [](const char* path, struct stat* st) { return ::stat(path, st); },
    [](int dirfd, const char* path, struct stat* st, int flags) { return ::fstatat(dirfd, path, st, flags); },
    [](int fd, off_t length) { return ::ftruncate(fd, length); },
    [](int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); },
    [](int fd, int cmd, struct flock* fl) { return ::fcntl(fd, cmd, fl); },
    [](int fd, int how) { return ::flock(fd, how); },
    [](const char* path) { return ::unlink(path); },
    [](const char* path) { return ::opendir(path); },
    [](struct pollfd* fds, nfds_t n, int timeout_ms) { return ::poll(fds, n, timeout_ms); },
    [](struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask) {
        // A null timeout waits without limit, and a null mask leaves the signal mask as it is.
        return ::ppoll(fds, n, timeout, mask);
    },
    [](int fd) { return ::isatty(fd); },
    [](int fd, struct termios* t) { return ::tcgetattr(fd, t); },
    [](int fd, int when, const struct termios* t) { return ::tcsetattr(fd, when, t); },
    [](int fd, struct winsize* ws) { return ::ioctl(fd, TIOCGWINSZ, ws); },
    [](clockid_t clock, struct timespec* ts) { return ::clock_gettime(clock, ts); },
    [](clockid_t clock, int flags, const struct timespec* until, struct timespec* rest) {
        // Unlike its neighbours, this returns the error number itself, not -1 with errno set.
        return ::clock_nanosleep(clock, flags, until, rest);
    },
    [](int clock, int flags) { return ::timerfd_create(clock, flags); },
    [](int fd, int flags, const struct itimerspec* value, struct itimerspec* old) {
        // A zero it_value disarms the timer.
        return ::timerfd_settime(fd, flags, value, old);
    },
    [](int fds[2], int flags) { return ::pipe2(fds, flags); },
    [](int how, const sigset_t* set, sigset_t* old) { return ::sigprocmask(how, set, old); },
};

// Filled at compile time, so even a static constructor elsewhere can call through it; not const,
// so entries can be replaced.
constinit SysCalls sys = sys_real;

// Copies the whole table, so it doesn't matter which entries were replaced.
void sys_restore() { sys = sys_real; }
