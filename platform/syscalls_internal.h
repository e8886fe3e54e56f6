// The system calls the platform's services make, as one table of function
// pointers. The services call through `sys`; a test puts its own entry in
// place of one (a short write, an open that fails with EEXIST, a refused
// lock) and sys_restore() puts the real ones back. Nothing outside
// platform/ and its tests includes this header.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>

struct SysCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buf, size_t n);
    ssize_t (*write)(int fd, const void* buf, size_t n);
    // send on a socket (the door's output with MSG_DONTWAIT).
    ssize_t (*send)(int fd, const void* buf, size_t n, int flags);
    ssize_t (*pread)(int fd, void* buf, size_t n, off_t offset);
    ssize_t (*pwrite)(int fd, const void* buf, size_t n, off_t offset);
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*fstat)(int fd, struct stat* st);
    int (*stat)(const char* path, struct stat* st);
    int (*fstatat)(int dirfd, const char* path, struct stat* st, int flags);
    int (*ftruncate)(int fd, off_t length);
    // fcntl with an integer argument (F_GETFD, F_GETFL, F_SETFL) and with a
    // lock record (F_OFD_SETLK, F_OFD_GETLK).
    int (*fcntl)(int fd, int cmd, int arg);
    int (*fcntl_lock)(int fd, int cmd, struct flock* fl);
    int (*flock)(int fd, int how);
    int (*unlink)(const char* path);
    DIR* (*opendir)(const char* path);
    int (*poll)(struct pollfd* fds, nfds_t n, int timeout_ms);
    int (*ppoll)(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask);
    int (*isatty)(int fd);
    int (*tcgetattr)(int fd, struct termios* t);
    int (*tcsetattr)(int fd, int when, const struct termios* t);
    // ioctl TIOCGWINSZ: the terminal's window size.
    int (*getwinsize)(int fd, struct winsize* ws);
    int (*clock_gettime)(clockid_t clock, struct timespec* ts);
    int (*clock_nanosleep)(clockid_t clock, int flags, const struct timespec* until, struct timespec* rest);
    int (*timerfd_create)(int clock, int flags);
    int (*timerfd_settime)(int fd, int flags, const struct itimerspec* value, struct itimerspec* old);
    int (*pipe2)(int fds[2], int flags);
    int (*sigprocmask)(int how, const sigset_t* set, sigset_t* old);
};

// The table in use; starts out as the real calls.
extern SysCalls sys;
// The real calls, for a test's entry that passes most calls on.
extern const SysCalls sys_real;
// Puts every real call back.
void sys_restore();
