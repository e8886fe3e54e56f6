// The forked child and its report (see inchild.h).
#include "tests/support/inchild.h"

#include <sys/wait.h>
#include <unistd.h>

namespace support {

// Gives the child a pipe's write end for body's string, while the parent collects bytes until end
// of file and then reaps the child.
std::string inchild(const std::function<std::string()>& body) {
    int report[2];
    if (pipe(report) != 0) return "fork failed";
    const pid_t pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        return "fork failed";
    }
    if (pid == 0) {
        close(report[0]);
        const std::string r = body();
        for (size_t at = 0; at < r.size();) {
            const ssize_t n = write(report[1], r.data() + at, r.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        _exit(0);
    }
    // While the parent still holds a write end, the read loop below cannot reach end of file.
    close(report[1]);
    std::string r;
    char buf[4096];
    for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) r.append(buf, static_cast<size_t>(n));
    close(report[0]);
    // Waiting before reading could hang: a report larger than the pipe's buffer blocks the child
    // in write.
    waitpid(pid, nullptr, 0);
    return r;
}

}  // namespace support
