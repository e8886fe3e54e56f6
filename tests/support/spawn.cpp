// The one fork/exec of the test programs (see spawn.h).
#include "tests/support/spawn.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace support {

namespace {

bool named(const char* entry, const std::string& name) {
    const size_t n = name.find('=') == std::string::npos ? name.size() : name.find('=');
    return std::strncmp(entry, name.c_str(), n) == 0 && entry[n] == '=';
}

}  // namespace

Child spawn(const SpawnSpec& spec) {
    Child c;
    if (spec.argv.empty()) return c;
    std::vector<std::string> argv_s = spec.argv;
    std::vector<char*> argv;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
        bool drop = false;
        for (const auto& v : spec.env) drop = drop || named(*e, v);
        for (const auto& u : spec.unset) drop = drop || named(*e, u);
        if (!drop) env_s.emplace_back(*e);
    }
    env_s.insert(env_s.end(), spec.env.begin(), spec.env.end());
    std::vector<char*> envp;
    for (auto& s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);

    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0) return c;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return c;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
        return c;
    }
    c.pid = fork();
    if (c.pid == 0) {
        if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) _exit(126);
        if (spec.in_child) spec.in_child(spec.arg);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (c.pid < 0) {
        for (int fd : {in[1], out[0], err[0]}) close(fd);
        return c;
    }
    c.in = in[1];
    c.out = out[0];
    c.err = err[0];
    return c;
}

}  // namespace support
