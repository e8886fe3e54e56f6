// Starts a door (or any program) as a child with pipes on its standard
// input, output and error, or descriptors of the test's own: the one
// fork/exec of the end-to-end tests, the fault tests and the soak.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace support {

struct SpawnSpec {
    std::vector<std::string> argv;    // argv[0] is the program's path
    std::string cwd;                  // empty: the parent's
    // NAME=value entries over the inherited environment; each replaces an
    // inherited entry of its name. Inherited names in unset are left out.
    std::vector<std::string> env;
    std::vector<std::string> unset;
    // Runs in the child just before exec (resource limits, signal
    // dispositions); async-signal-safe calls only.
    void (*in_child)(const void* arg) = nullptr;
    const void* arg = nullptr;
    // Descriptors the child gets as its 0, 1, 2 and 3 instead of a pipe
    // (0-2) or nothing (3): a terminal, a socket, a file. The parent keeps
    // them; the Child's end of a stream given here stays -1.
    int fds[4] = {-1, -1, -1, -1};
    // A pty slave the child opens, in a session of its own, as its
    // controlling terminal (a resize then sends it SIGWINCH): it becomes
    // each stream whose fds entry is TERMINAL.
    std::string terminal;
    static constexpr int TERMINAL = -2;
    // A standard stream the child starts with closed, as a careless host
    // may leave it.
    static constexpr int CLOSED = -3;
    // Closes every other descriptor from 3 up in the child.
    bool close_others = false;
};

struct Child {
    pid_t pid = -1;                   // -1 when no child was started
    int in = -1, out = -1, err = -1;  // the parent's ends, close-on-exec
};

// Everything the child needs is built before the fork: other threads may
// be starting children of their own at the same moment. A child that
// cannot change directory ends with 126, one that cannot exec with 127.
Child spawn(const SpawnSpec& plan);

// A door started with its three pipes, and what it has written so far.
struct PipedDoor {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
    std::string outs, errs;   // standard output, and the door output
    size_t from = 0;          // where the next wait looks in errs
    void take(const Child& c) {
        pid = c.pid;
        in = c.in;
        out = c.out;
        err = c.err;
    }
};

// Reads whatever the door writes on its two output pipes for up to ms;
// a pipe at its end is closed and set to -1.
void drain(PipedDoor& d, int ms);

}  // namespace support
