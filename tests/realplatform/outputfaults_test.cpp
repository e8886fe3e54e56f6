// The door output on the real terminal service when its writes misbehave,
// planted through the platform's system-call table in a child whose
// standard error is a pipe: short writes, EINTR and EAGAIN still deliver
// every byte in order; a vanished reader is a hang-up and nothing more is
// written.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "platform/syscalls_internal.h"

namespace {

// Every output write from the child, as the plan makes it.
int writes = 0;
int plan_errno = 0;   // 0: short writes, EINTR and EAGAIN in turn

ssize_t plannedwrite(int fd, const void* buf, size_t n) {
    writes++;
    if (plan_errno) {
        errno = plan_errno;
        return -1;
    }
    switch (writes % 4) {
    case 1: return sys_real.write(fd, buf, n > 7 ? 7 : n);
    case 2: errno = EINTR; return -1;
    case 3: errno = EAGAIN; return -1;
    default: return sys_real.write(fd, buf, n);
    }
}

// Runs body in a child with a pipe as standard error (and one held open as
// its key input); returns what came through and sets *status to the
// child's exit status.
std::string throughpipe(void (*body)(), int* status) {
    int out[2], keys[2];
    if (pipe(out) != 0 || pipe(keys) != 0) return "";
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(30);
        close(out[0]);
        close(keys[1]);
        dup2(out[1], 2);
        dup2(keys[0], 0);
        close(out[1]);
        close(keys[0]);
        body();
        _exit(0);
    }
    close(out[1]);
    close(keys[0]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    close(keys[1]);
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return got;
}

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

TEST(OutputFaults, ShortWritesEintrAndEagainDeliverEveryByteInOrder) {
    int status = -1;
    const std::string got = throughpipe(
        [] {
            sys.write = plannedwrite;
            const std::string text = pattern(10000);
            size_t at = 0;
            while (at < text.size())
                at += plat_out_bytes(reinterpret_cast<const uint8_t*>(text.data()) + at, text.size() - at);
            plat_out_byte('!');
            plat_out_flush();
            _exit(plat_hungup() ? 2 : writes > 4 ? 0 : 3);
        },
        &status);
    EXPECT_EQ(status, 0) << "2: taken for a hang-up; 3: the plan never ran";
    EXPECT_EQ(got, pattern(10000) + "!");
}

TEST(OutputFaults, AVanishedReaderIsAHangUpAndEndsTheWrites) {
    for (const int err : {EPIPE, EIO, ECONNRESET}) {
        SCOPED_TRACE(err);
        plan_errno = err;
        int status = -1;
        throughpipe(
            [] {
                sys.write = plannedwrite;
                plat_out_bytes(reinterpret_cast<const uint8_t*>("first"), 5);
                plat_out_flush();
                if (!plat_hungup()) _exit(1);
                plat_out_bytes(reinterpret_cast<const uint8_t*>("second"), 6);
                plat_out_flush();
                _exit(writes == 1 ? 0 : 2);
            },
            &status);
        EXPECT_EQ(status, 0) << "1: not a hang-up; 2: wrote again after it";
    }
    plan_errno = 0;
}

}  // namespace
