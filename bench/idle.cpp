// What the door costs while it waits for a key, measured on the real binary:
// 250 doors waiting at their first prompt on one machine (processor time and
// wake-ups over ten seconds, then how soon each answers a key), one door
// waiting at the message line of the send-message dialogue, and 250 doors
// on ptys at the bulletin menu: from a key typed to the first byte of the
// door's answer.
// Last, one door beside the least a program can do on a pty (raw mode, a
// poll, a read and the write back) and beside a program that makes the
// system calls the door made around a key before they were cut, 1000 keys
// each, interleaved: what the machine itself costs from a key to its answer.
//   bench_idle [--keys] [DOOR]   --keys: only the doors on ptys
//                                DOOR: another build of kvnotes to measure
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/spawn.h"
#include "tests/support/xtrn.h"

namespace {

constexpr int DOORS = 250;
constexpr int NODE_COUNT = 4;
constexpr int SAMPLE_SECONDS = 10;

// What the door cost when it woke at every tick to look for a key (this
// program on that build, 15 cores).
constexpr const char* BEFORE_CROWD = "7.3% of one core (0.73 cpu s in 10 s), 18.2 wake-ups a second each";
constexpr const char* BEFORE_KEY = "median 0.075 ms, 99th 1.449 ms, worst 3.808 ms";
// Key to first byte at the menu on ptys before the cuts, and a comparable
// C door kit on ptys as it was measured beside it. Between the wake and the
// answer's write the door made 4 system calls then (the signal mask, a
// poll, the read, a poll), 1 now (the read); from one wake to the next
// sleep 11 then, 2 now (the read and the write: no timer call, no signal
// mask, no second look at the input per key).
constexpr const char* BEFORE_PTY = "median 0.28 ms, worst 0.78 ms";
constexpr const char* KIT_PTY = "median 0.19 ms, worst 0.46 ms";

const char* door_bin = KVNOTES_BIN;

void writefile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readfile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

double now_ms() {
    struct timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The drop file of a local caller on node 1 (no program names).
std::string dropfile(const std::string& root) {
    support::Xtrn x;
    x.name = "Bench Caller";
    x.real_name = "";
    x.sysop = "Bench Sysop";
    x.control_dir = root + "CTRL/";
    x.data_dir = root + "DATA/";
    x.node_count = NODE_COUNT;
    return support::xtrntext(x);
}

// A throwaway BBS for one door; returns its root (ends in '/').
std::string maketree() {
    char tmpl[] = "/tmp/kvbench.XXXXXX";
    if (!mkdtemp(tmpl)) return "";
    const std::string root = std::string(tmpl) + "/";
    writefile(root + "NODE1/XTRN.DAT", dropfile(root));
    // Node 1 is the caller's, node 2 has someone to send a message to.
    std::string nodes(NODE_COUNT * 15, '\0');
    nodes[0] = 3;
    nodes[3] = 7;
    nodes[15] = 3;
    nodes[18] = 1;
    writefile(root + "CTRL/NODE.DAB", nodes);
    writefile(root + "DATA/USER/NAME.DAT", std::string("BENCH CALLER") + std::string(13, ' ') + "\r\n");
    writefile(root + "BULLETINS/KVNOTES.LST", "BULLET01\r\n");
    writefile(root + "BULLETINS/BULLET01.ASC", "The first bulletin.\r\n");
    writefile(root + "BULLETINS/BULLETIN.ASC", "Bulletin menu\r\n\r\n 1  The first bulletin\r\n");
    return root;
}

struct Door {
    std::string root;
    pid_t pid = -1;
    int keys = -1;       // the door's key input
    int out = -1;        // the door output, read here
    std::string shown;   // what it has sent so far
    bool reaped = false;
};

// The door's keys and output: two pipes, or one pty (keys and output both
// on its master here, the door's terminal its slave).
bool channels(bool pty, int keys[2], int out[2], std::string* slave) {
    if (!pty) {
        if (pipe(keys) != 0) return false;
        if (pipe(out) == 0) return true;
        close(keys[0]);
        close(keys[1]);
        return false;
    }
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        if (master >= 0) close(master);
        return false;
    }
    *slave = name;
    keys[0] = out[1] = -1;
    keys[1] = master;
    out[0] = dup(master);
    return out[0] >= 0;
}

bool start(Door& d, bool pty = false) {
    d.root = maketree();
    if (d.root.empty()) return false;
    int keys[2], out[2];
    std::string slave;
    if (!channels(pty, keys, out, &slave)) return false;
    support::SpawnSpec plan;
    plan.argv = {door_bin};
    plan.cwd = d.root + "BULLETINS/";
    plan.env = {"SBBSNODE=" + d.root + "NODE1/"};
    plan.close_others = true;
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    plan.fds[1] = devnull;
    if (pty) {
        // The slave becomes the door's controlling terminal.
        plan.terminal = slave;
        plan.fds[0] = plan.fds[2] = support::SpawnSpec::TERMINAL;
    } else {
        plan.fds[0] = keys[0];
        plan.fds[2] = out[1];
    }
    d.pid = support::spawn(plan).pid;
    if (devnull >= 0) close(devnull);
    if (d.pid < 0) return false;
    if (!pty) {
        close(keys[0]);
        close(out[1]);
    }
    d.keys = keys[1];
    d.out = out[0];
    fcntl(d.out, F_SETFL, O_NONBLOCK);
    return true;
}

// Reads what the door has sent; false once its output is closed.
bool drain(Door& d) {
    char buf[4096];
    for (;;) {
        ssize_t n = read(d.out, buf, sizeof buf);
        if (n > 0) {
            d.shown.append(buf, static_cast<size_t>(n));
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }
}

// Waits until every door has shown text (or its output closed, or the time
// ran out). Returns how many show it.
int waitshown(std::vector<Door*>& doors, const char* text, int timeout_ms) {
    const double until = now_ms() + timeout_ms;
    for (;;) {
        std::vector<pollfd> pfds;
        int shown = 0;
        for (Door* d : doors) {
            if (d->shown.find(text) != std::string::npos) {
                shown++;
            } else if (d->out >= 0) {
                pfds.push_back(pollfd{d->out, POLLIN, 0});
            }
        }
        const double left = until - now_ms();
        if (pfds.empty() || left <= 0) return shown;
        if (poll(pfds.data(), pfds.size(), static_cast<int>(left) + 1) <= 0) continue;
        for (Door* d : doors)
            if (d->out >= 0 && !drain(*d)) {
                close(d->out);
                d->out = -1;
            }
    }
}

void stop(Door& d) {
    if (d.keys >= 0) close(d.keys);
    if (d.out >= 0) close(d.out);
    d.keys = d.out = -1;
    if (d.pid > 0 && !d.reaped) {
        int status;
        kill(d.pid, SIGTERM);
        for (int i = 0; i < 200 && !d.reaped; i++) {
            if (waitpid(d.pid, &status, WNOHANG) == d.pid) d.reaped = true;
            else usleep(5000);
        }
        if (!d.reaped) {
            kill(d.pid, SIGKILL);
            waitpid(d.pid, &status, 0);
            d.reaped = true;
        }
    }
    std::error_code ec;
    if (!d.root.empty()) std::filesystem::remove_all(d.root, ec);
}

struct Sample {
    unsigned long long cpu_ns = 0;      // from schedstat
    unsigned long long switches = 0;    // voluntary + nonvoluntary
    bool ok = false;
};

Sample sample(pid_t pid) {
    Sample s;
    const std::string base = "/proc/" + std::to_string(pid) + "/";
    std::istringstream sched(readfile(base + "schedstat"));
    if (!(sched >> s.cpu_ns)) return s;
    std::istringstream status(readfile(base + "status"));
    std::string line;
    int found = 0;
    while (std::getline(status, line)) {
        for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
            if (line.rfind(key, 0) == 0) {
                s.switches += std::strtoull(line.c_str() + std::strlen(key), nullptr, 10);
                found++;
            }
        }
    }
    s.ok = found == 2;
    return s;
}

Sample total(const std::vector<Door>& doors) {
    Sample t;
    t.ok = true;
    for (const Door& d : doors) {
        Sample s = sample(d.pid);
        t.ok = t.ok && s.ok;
        t.cpu_ns += s.cpu_ns;
        t.switches += s.switches;
    }
    return t;
}

// 250 doors at their first prompt: the processor time they take together,
// then the time from a key typed to the door's answer, door by door.
int crowd() {
    std::vector<Door> doors(DOORS);
    std::vector<Door*> all;
    int result = 0;
    for (Door& d : doors) {
        if (!start(d)) {
            std::perror("starting a door");
            result = 1;
            break;
        }
        all.push_back(&d);
    }
    const char* prompt = "(Y/n) ? ";
    if (result == 0 && waitshown(all, prompt, 120000) != DOORS) {
        std::printf("not every door reached its first prompt\n");
        result = 1;
    }
    if (result == 0) {
        sleep(1);
        const Sample a = total(doors);
        sleep(SAMPLE_SECONDS);
        const Sample b = total(doors);
        if (!a.ok || !b.ok) {
            std::printf("a door ended while it was measured\n");
            result = 1;
        } else {
            const double cpu = static_cast<double>(b.cpu_ns - a.cpu_ns) / 1e9;
            const double wakeups = static_cast<double>(b.switches - a.switches) / SAMPLE_SECONDS / DOORS;
            std::printf("%d doors idle at the first prompt for %d s (%s):\n", DOORS, SAMPLE_SECONDS, door_bin);
            std::printf("  cpu seconds used, all doors: %.4f (%.3f%% of one core; aim: under 0.5%%)\n", cpu,
                        cpu * 100.0 / SAMPLE_SECONDS);
            std::printf("  wake-ups per second, each door: %.2f\n", wakeups);
            std::printf("  before: %s\n", BEFORE_CROWD);
        }
    }
    if (result == 0) {
        // No answers, so the key reaches a door that has slept its fill.
        std::vector<double> latency;
        for (Door& d : doors) {
            drain(d);
            const size_t before = d.shown.size();
            const double t0 = now_ms();
            if (write(d.keys, "N", 1) != 1) break;
            while (d.shown.size() == before && now_ms() - t0 < 2000) {
                pollfd p{d.out, POLLIN, 0};
                poll(&p, 1, 100);
                if (!drain(d)) break;
            }
            if (d.shown.size() == before) {
                std::printf("a door did not answer its key\n");
                result = 1;
                break;
            }
            latency.push_back(now_ms() - t0);
        }
        if (!latency.empty()) {
            std::sort(latency.begin(), latency.end());
            std::printf("  key to answer, %zu doors: median %.3f ms, 99th %.3f ms, worst %.3f ms (aim: within 1 ms)\n",
                        latency.size(), latency[latency.size() / 2], latency[latency.size() * 99 / 100],
                        latency.back());
            std::printf("  before: %s\n", BEFORE_KEY);
        }
    }
    for (Door& d : doors) stop(d);
    return result;
}

// One door at the message line of the send-message dialogue, where the
// line editor waits.
int messageline() {
    Door d;
    if (!start(d)) return 1;
    std::vector<Door*> one{&d};
    int result = 0;
    if (waitshown(one, "(Y/n) ? ", 20000) != 1) result = 1;
    // Yes to the question, Ctrl-P at the menu, node 2: the message line.
    // One key at a time, each after the door has had time to ask for it.
    for (char c : std::string("Y\x10" "2")) {
        if (result) break;
        usleep(300000);
        if (write(d.keys, &c, 1) != 1) result = 1;
    }
    if (result == 0 && waitshown(one, "Message: ", 20000) != 1) result = 1;
    if (result) {
        std::printf("the door did not reach the message line\n");
    } else {
        sleep(1);
        const Sample a = sample(d.pid);
        sleep(SAMPLE_SECONDS);
        const Sample b = sample(d.pid);
        if (!a.ok || !b.ok) {
            std::printf("the door ended while it was measured\n");
            result = 1;
        } else {
            std::printf("one door idle at the message line for %d s:\n", SAMPLE_SECONDS);
            std::printf("  cpu seconds used: %.4f\n", static_cast<double>(b.cpu_ns - a.cpu_ns) / 1e9);
            std::printf("  wake-ups per second: %.2f\n",
                        static_cast<double>(b.switches - a.switches) / SAMPLE_SECONDS);
        }
    }
    stop(d);
    return result;
}

// 250 doors on ptys at the bulletin menu; a digit and then a backspace,
// twice, typed to each in turn once it has slept its fill (1000 keys), and
// the time to the first byte of the echo.
int keyanswer() {
    std::vector<Door> doors(DOORS);
    std::vector<Door*> all;
    int result = 0;
    for (Door& d : doors) {
        if (!start(d, true)) {
            std::perror("starting a door on a pty");
            result = 1;
            break;
        }
        all.push_back(&d);
    }
    if (result == 0 && waitshown(all, "(Y/n) ? ", 120000) != DOORS) {
        std::printf("not every door on a pty reached its first prompt\n");
        result = 1;
    }
    for (Door& d : doors)
        if (result == 0 && write(d.keys, "Y", 1) != 1) result = 1;
    if (result == 0 && waitshown(all, "uit]: ", 120000) != DOORS) {
        std::printf("not every door on a pty reached the menu\n");
        result = 1;
    }
    std::vector<double> latency;
    // Processor time per key, which a busy machine changes less than the
    // time to the answer.
    const Sample cpu_before = result == 0 ? total(doors) : Sample{};
    for (const char* key : {"1", "\b", "1", "\b"}) {
        if (result) break;
        sleep(1);
        for (Door& d : doors) {
            drain(d);
            const size_t before = d.shown.size();
            const double t0 = now_ms();
            if (write(d.keys, key, 1) != 1) {
                result = 1;
                break;
            }
            pollfd p{d.out, POLLIN, 0};
            while (d.shown.size() == before && now_ms() - t0 < 2000) {
                if (poll(&p, 1, 100) > 0 && !drain(d)) break;
            }
            if (d.shown.size() == before) {
                std::printf("a door on a pty did not answer its key\n");
                result = 1;
                break;
            }
            latency.push_back(now_ms() - t0);
        }
    }
    const Sample cpu_after = result == 0 ? total(doors) : Sample{};
    if (!latency.empty()) {
        std::sort(latency.begin(), latency.end());
        std::printf("%d doors on ptys at the bulletin menu (%s):\n", DOORS, door_bin);
        if (cpu_before.ok && cpu_after.ok)
            std::printf("  processor time per key: %.1f us\n",
                        static_cast<double>(cpu_after.cpu_ns - cpu_before.cpu_ns) / 1e3 /
                            static_cast<double>(latency.size()));
        std::printf("  key to first byte, %zu keys: median %.3f ms, 99th %.3f ms, worst %.3f ms\n", latency.size(),
                    latency[latency.size() / 2], latency[latency.size() * 99 / 100], latency.back());
        std::printf("  before: %s; the C door kit: %s\n", BEFORE_PTY, KIT_PTY);
    }
    for (Door& d : doors) stop(d);
    return result;
}

// The references: a child on a pty of its own in raw mode that sleeps in
// poll, reads a key and writes it back; with door_calls, it makes the
// system calls the door made around a key before they were cut (a key
// test, the signals held, a sleep on the keys and a wall-clock timer, the
// read, the signals let go, the write).
pid_t startecho(int* master_out, bool door_calls = false) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int slave = open(name, O_RDWR);
        if (slave < 0) _exit(1);
        struct termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        if (write(slave, "uit]: ", 6) != 6) _exit(1);
        char c[64];
        if (!door_calls) {
            for (;;) {
                pollfd p{slave, POLLIN, 0};
                poll(&p, 1, -1);
                const ssize_t n = read(slave, c, sizeof c);
                if (n <= 0 || write(slave, c, static_cast<size_t>(n)) != n) _exit(0);
            }
        }
        const int timer = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
        struct itimerspec at{};
        at.it_value.tv_sec = time(nullptr) + 3600;
        timerfd_settime(timer, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &at, nullptr);
        sigset_t held, old;
        sigemptyset(&held);
        for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU})
            sigaddset(&held, sig);
        for (;;) {
            pollfd q{slave, POLLIN, 0};
            poll(&q, 1, 0);
            sigprocmask(SIG_BLOCK, &held, &old);
            struct timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            pollfd p[2] = {{slave, POLLIN, 0}, {timer, POLLIN, 0}};
            ppoll(p, 2, nullptr, &old);
            const ssize_t n = read(slave, c, sizeof c);
            sigprocmask(SIG_SETMASK, &old, nullptr);
            if (n <= 0 || write(slave, c, static_cast<size_t>(n)) != n) _exit(0);
        }
    }
    *master_out = master;
    return pid;
}

// Key to first byte back, one key every 5 ms.
double keyonce(int keys, int out, const char* key) {
    char buf[4096];
    for (pollfd p{out, POLLIN, 0}; poll(&p, 1, 0) > 0;)
        if (read(out, buf, sizeof buf) <= 0) return -1;
    usleep(5000);
    const double t0 = now_ms();
    if (write(keys, key, 1) != 1) return -1;
    pollfd p{out, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return -1;
    return now_ms() - t0;
}

void printkeys(const char* what, std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    std::printf("  %-22s key to first byte, %zu keys: median %.3f ms, 99th %.3f ms, worst %.3f ms\n", what, v.size(),
                v[v.size() / 2], v[v.size() * 99 / 100], v.back());
}

int besideecho() {
    Door d;
    int master = -1, mimic_master = -1;
    const pid_t echo = startecho(&master);
    const pid_t mimic = startecho(&mimic_master, true);
    std::vector<Door*> one{&d};
    int result = echo < 0 || mimic < 0 || !start(d, true) ? 1 : 0;
    if (result == 0 && waitshown(one, "(Y/n) ? ", 10000) != 1) result = 1;
    if (result == 0 && write(d.keys, "Y", 1) != 1) result = 1;
    if (result == 0 && waitshown(one, "uit]: ", 10000) != 1) result = 1;
    std::vector<double> door_ms, echo_ms, mimic_ms;
    for (int i = 0; i < 1000 && result == 0; i++) {
        const char* key = i % 2 ? "\b" : "1";
        const double a = keyonce(d.keys, d.out, key);
        const double b = keyonce(master, master, key);
        const double c = keyonce(mimic_master, mimic_master, key);
        if (a < 0 || b < 0 || c < 0) result = 1;
        door_ms.push_back(a);
        echo_ms.push_back(b);
        mimic_ms.push_back(c);
    }
    // Key by key, the door less the minimal reader typed to just after it:
    // the machine's drift over the run falls out.
    std::vector<double> less;
    for (size_t i = 0; i < door_ms.size() && i < echo_ms.size(); i++) less.push_back(door_ms[i] - echo_ms[i]);
    std::sort(less.begin(), less.end());
    if (result == 0) {
        std::printf("one door beside a minimal pty reader, interleaved:\n");
        printkeys("the door", door_ms);
        printkeys("the door's old calls", mimic_ms);
        printkeys("poll, read, write", echo_ms);
        std::printf("  the door less poll, read, write, key by key: median %+.3f ms, middle half %+.3f to %+.3f ms\n",
                    less[less.size() / 2], less[less.size() / 4], less[less.size() * 3 / 4]);
    } else {
        std::printf("the door beside the minimal reader did not answer every key\n");
    }
    for (pid_t pid : {echo, mimic})
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    for (int fd : {master, mimic_master})
        if (fd >= 0) close(fd);
    stop(d);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    bool keys_only = false;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--keys") == 0)
            keys_only = true;
        else
            door_bin = argv[i];
    }
    // Two descriptors a door here, and room to spare.
    struct rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    signal(SIGPIPE, SIG_IGN);
    int result = keys_only ? 0 : crowd() | messageline();
    result |= keyanswer();
    result |= besideecho();
    return result;
}
