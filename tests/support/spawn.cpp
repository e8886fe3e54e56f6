// The one fork/exec of the test programs (see spawn.h).
#include "tests/support/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

// Turns a plan into argument and environment arrays and pipes, then forks: the child arranges its
// descriptors 0 to 3 and calls execve, while the parent keeps the opposite pipe ends in the
// returned Child. An empty argv, a failed pipe or a failed fork leaves pid and the three ends at
// -1. Once a PipedDoor has taken those ends, drain polls the two output pipes and gathers their
// bytes.
extern char** environ;

namespace support {

namespace {

bool named(const char* entry, const std::string& name) {
    // For "PATH=/x" or plain "PATH" n is 4, and requiring '=' at entry[4] keeps "PATHEXT=..." from
    // matching.
    const size_t n = name.find('=') == std::string::npos ? name.size() : name.find('=');
    return std::strncmp(entry, name.c_str(), n) == 0 && entry[n] == '=';
}

}  // namespace

Child spawn(const SpawnSpec& plan) {
    Child c;
    if (plan.argv.empty()) return c;
    std::vector<std::string> argv_s = plan.argv;
    std::vector<char*> argv;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
        bool drop = false;
        for (const auto& v : plan.env) drop = drop || named(*e, v);
        for (const auto& u : plan.unset) drop = drop || named(*e, u);
        if (!drop) env_s.emplace_back(*e);
    }
    env_s.insert(env_s.end(), plan.env.begin(), plan.env.end());
    // Pointers are taken only once env_s has stopped growing, since a reallocation would leave
    // them dangling.
    std::vector<char*> envp;
    for (auto& s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);

    // The parent's and the child's end of each stream; -1 where none.
    int mine[3] = {-1, -1, -1}, theirs[4] = {plan.fds[0], plan.fds[1], plan.fds[2], plan.fds[3]};
    int made[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    auto closemade = [&made] {
        for (auto& p : made)
            for (int& fd : p)
                if (fd >= 0) close(fd);
    };
    for (int i = 0; i < 3; ++i) {
        if (plan.fds[i] >= 0 || plan.fds[i] == SpawnSpec::TERMINAL || plan.fds[i] == SpawnSpec::CLOSED) continue;
        // Close-on-exec keeps a child started by another thread from holding these ends past its
        // exec, which would delay end of file.
        if (pipe2(made[i], O_CLOEXEC) != 0) {
            closemade();
            return c;
        }
        // Standard input is the pipe's read end, the others its write end.
        theirs[i] = i == 0 ? made[i][0] : made[i][1];
        mine[i] = i == 0 ? made[i][1] : made[i][0];
    }
    c.pid = fork();
    if (c.pid == 0) {
        if (!plan.cwd.empty() && chdir(plan.cwd.c_str()) != 0) _exit(126);
        if (plan.in_child) plan.in_child(plan.arg);
        int tty = -1;
        if (!plan.terminal.empty()) {
            // TIOCSCTTY needs a session leader without a controlling terminal, which setsid makes
            // of the child.
            setsid();
            tty = open(plan.terminal.c_str(), O_RDWR);
            if (tty < 0) _exit(125);
            ioctl(tty, TIOCSCTTY, 0);
            for (int i = 0; i < 4; ++i)
                if (theirs[i] == SpawnSpec::TERMINAL) theirs[i] = tty;
        }
        // Each copy loses close-on-exec; a descriptor already in its place
        // gets it cleared by hand.
        for (int i = 0; i < 4; ++i) {
            if (theirs[i] == SpawnSpec::CLOSED) close(i);
            if (theirs[i] < 0) continue;
            if (theirs[i] == i)
                fcntl(i, F_SETFD, 0);
            else
                dup2(theirs[i], i);
        }
        // This descriptor was opened without close-on-exec, so it would survive exec beside its
        // copies.
        if (tty > 3) close(tty);
        if (plan.close_others) closefrom(theirs[3] >= 0 ? 4 : 3);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // Runs after a failed fork too. An output write end left open here would keep drain from
    // seeing end of file.
    for (int i = 0; i < 3; ++i)
        if (plan.fds[i] == -1) close(theirs[i]);
    if (c.pid < 0) {
        for (int fd : mine)
            if (fd >= 0) close(fd);
        return c;
    }
    c.in = mine[0];
    c.out = mine[1];
    c.err = mine[2];
    return c;
}

void drain(PipedDoor& d, int ms) {
    pollfd p[2] = {{d.out, POLLIN, 0}, {d.err, POLLIN, 0}};
    if (poll(p, 2, ms) <= 0) return;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
        int& fd = i ? d.err : d.out;
        // A writer that is gone with no data left can show as POLLHUP alone; the read must still
        // run, return 0 and retire the pipe.
        if (fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got > 0) {
            (i ? d.errs : d.outs).append(buf, static_cast<size_t>(got));
        } else {
            close(fd);
            fd = -1;
        }
    }
}

}  // namespace support
