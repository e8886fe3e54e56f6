// How soon a caller sees the door, on a pty as a host's caller would: from
// the fork that starts the door to the first byte it sends, and to its first
// prompt (the greeting's question). For XTRN.DAT with a terminal that
// answers the probe's cursor query after a delay that stands for the link
// (0, 20 and 200 ms), with a terminal that answers nothing, and for
// DOOR32.SYS (emulation 1 and 3) and DOOR.SYS, whose calls the door may
// not probe. Median and worst of the runs of each, interleaved.
//   bench_firstscreen [RUNS] [DOOR]   RUNS: calls of each kind (15)
//                                     DOOR: another build of kvnotes
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/spawn.h"
#include "tests/support/xtrn.h"

namespace {

const char* door_bin = KVNOTES_BIN;

// The goals on this machine: a comparable C door kit shows its
// first prompt 5.3-5.4 ms after exec; this door took 537-546 ms at d03ad6b
// for XTRN.DAT and DOOR32.SYS alike.
constexpr const char* BEFORE = "537-546 ms to the first prompt for XTRN.DAT and DOOR32.SYS alike (d03ad6b)";

enum class Drop { XTRN, DOOR32_ANSI, DOOR32_RIP, DOORSYS };

struct Kind {
    const char* what;
    Drop drop;
    int answer_ms;   // when the terminal answers the cursor query; -1 never
};

const Kind KINDS[] = {
    {"XTRN.DAT, terminal answers at once", Drop::XTRN, 0},
    {"XTRN.DAT, terminal answers after 20 ms", Drop::XTRN, 20},
    {"XTRN.DAT, terminal answers after 200 ms", Drop::XTRN, 200},
    {"XTRN.DAT, silent terminal", Drop::XTRN, -1},
    {"DOOR32.SYS, emulation 1 (ANSI)", Drop::DOOR32_ANSI, -1},
    {"DOOR32.SYS, emulation 3 (RIP)", Drop::DOOR32_RIP, -1},
    {"DOOR.SYS", Drop::DOORSYS, -1},
};

double now_ms() {
    struct timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void writefile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string lines(std::initializer_list<const char*> ls) {
    std::string t;
    for (const char* l : ls) t += std::string(l) + "\r\n";
    return t;
}

std::string maketree(Drop drop) {
    char tmpl[] = "/tmp/kvfirst.XXXXXX";
    if (!mkdtemp(tmpl)) return "";
    const std::string root = std::string(tmpl) + "/";
    if (drop == Drop::XTRN) {
        support::Xtrn x;
        x.name = "Bench Caller";
        x.control_dir = root + "CTRL/";
        x.data_dir = root + "DATA/";
        x.node_count = 1;
        writefile(root + "NODE1/XTRN.DAT", support::xtrntext(x));
        std::string node(15, '\0');
        node[0] = 3;
        writefile(root + "CTRL/NODE.DAB", node);
        writefile(root + "DATA/USER/NAME.DAT", std::string("BENCH CALLER") + std::string(13, ' ') + "\r\n");
    } else if (drop == Drop::DOORSYS) {
        writefile(root + "NODE1/DOOR.SYS",
                  lines({"COM0:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", "Bench Caller", "Home Town",
                         "555 555-1212", "555 555-1213", "SECRET", "20", "12", "12/24/26", "5400", "90", "GR",
                         "24", "Y", "1,2,3", "1", "12/31/99", "7", "Z", "0", "0", "0", "9999"}));
    } else {
        writefile(root + "NODE1/DOOR32.SYS",
                  lines({"0", "0", "38400", "Other BBS", "7", "Bench Caller", "Bench Caller", "20", "60",
                         drop == Drop::DOOR32_RIP ? "3" : "1", "1"}));
    }
    writefile(root + "BULLETINS/KVNOTES.LST", "BULLET01\r\n");
    writefile(root + "BULLETINS/BULLET01.ASC", "The first bulletin.\r\n");
    writefile(root + "BULLETINS/BULLETIN.ASC", "Bulletin menu\r\n\r\n 1  The first bulletin\r\n");
    return root;
}

struct Times {
    double first_byte = -1, first_prompt = -1;
};

// One call on a fresh pty: the door's terminal is the slave, all three
// streams; what it sends is read here from the master.
bool onecall(const Kind& k, Times* t) {
    const std::string root = maketree(k.drop);
    if (root.empty()) return false;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        if (master >= 0) close(master);
        return false;
    }
    support::SpawnSpec plan;
    plan.argv = {door_bin};
    plan.cwd = root + "BULLETINS/";
    plan.env = {"SBBSNODE=" + root + "NODE1/"};
    plan.close_others = true;
    plan.terminal = name;
    plan.fds[0] = plan.fds[1] = plan.fds[2] = support::SpawnSpec::TERMINAL;
    const double start = now_ms();
    const pid_t pid = support::spawn(plan).pid;
    if (pid < 0) {
        close(master);
        return false;
    }
    std::string shown;
    double answer_at = -1;
    bool answered = false;
    bool ok = false;
    while (now_ms() - start < 5000) {
        double wait = 100;
        if (answer_at >= 0 && !answered) wait = std::max(0.0, answer_at - now_ms());
        pollfd p{master, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(wait));
        if (answer_at >= 0 && !answered && now_ms() >= answer_at) {
            const char report[] = "\x1b[24;1R";
            if (write(master, report, sizeof report - 1) < 0) break;
            answered = true;
        }
        if (r <= 0) continue;
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        const double at = now_ms();
        if (t->first_byte < 0) t->first_byte = at - start;
        shown.append(buf, static_cast<size_t>(n));
        if (k.answer_ms >= 0 && answer_at < 0 && shown.find("\x1b[6n") != std::string::npos)
            answer_at = at + k.answer_ms;
        if (shown.find("(Y/n) ? ") != std::string::npos) {
            t->first_prompt = at - start;
            ok = true;
            break;
        }
    }
    if (ok && write(master, "N", 1) < 0) ok = false;
    // The door ends after its No; a door that does not is ended here.
    int status = 0;
    for (int i = 0; i < 400; i++) {
        char buf[4096];
        while (read(master, buf, sizeof buf) > 0) {
        }
        if (waitpid(pid, &status, WNOHANG) == pid) {
            i = -1;
            break;
        }
        if (i == 399) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        usleep(2000);
    }
    close(master);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return ok;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

double worst(const std::vector<double>& v) { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
    int runs = 15;
    for (int i = 1; i < argc; i++) {
        if (std::atoi(argv[i]) > 0)
            runs = std::atoi(argv[i]);
        else
            door_bin = argv[i];
    }
    signal(SIGPIPE, SIG_IGN);
    constexpr size_t N = sizeof KINDS / sizeof KINDS[0];
    std::vector<double> byte[N], prompt[N];
    int failed = 0;
    for (int r = 0; r < runs; r++) {
        for (size_t k = 0; k < N; k++) {
            Times t;
            if (!onecall(KINDS[k], &t)) {
                failed++;
                continue;
            }
            byte[k].push_back(t.first_byte);
            prompt[k].push_back(t.first_prompt);
        }
    }
    std::printf("first screen on a pty, %d calls of each kind, interleaved (%s)\n", runs, door_bin);
    std::printf("  %-42s %21s %23s\n", "", "exec to first byte", "exec to first prompt");
    std::printf("  %-42s %10s %10s %11s %11s\n", "", "median", "worst", "median", "worst");
    for (size_t k = 0; k < N; k++)
        std::printf("  %-42s %7.2f ms %7.2f ms %8.2f ms %8.2f ms\n", KINDS[k].what, median(byte[k]), worst(byte[k]),
                    median(prompt[k]), worst(prompt[k]));
    std::printf("  before: %s\n", BEFORE);
    std::printf("  goals: DOOR32.SYS at most 5.4 ms; an answering terminal its delay and 5 ms;"
                " a silent one 500 ms and the same few ms\n");
    if (failed) std::printf("  %d calls did not reach their first prompt\n", failed);
    return failed ? 1 : 0;
}
