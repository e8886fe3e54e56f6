// What the door costs while it waits for a key: processor time and wake-ups
// over ten seconds at its first prompt and at the message line of the
// send-message dialogue, measured on the real binary.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr int NODE_COUNT = 4;
constexpr int SAMPLE_SECONDS = 10;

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

// The drop file of a local caller on node 1 (no program names).
std::string dropfile(const std::string& root) {
    const std::string lines[] = {
        "Bench Caller",        // 1 caller name
        "",                    // 2
        "Bench Sysop",         // 3 sysop name
        "",                    // 4 chat partner
        root + "CTRL/",        // 5 control directory
        root + "DATA/",        // 6 data directory
        std::to_string(NODE_COUNT),  // 7 node count
        "1",                   // 8 node number
        "3600",                // 9 seconds left
        "Y",                   // 10 ANSI and colour
        "24",                  // 11 screen rows
        "0",                   // 12
        "50",                  // 13 security level
        "",                    // 14
        "",                    // 15
        "",                    // 16
        "7",                   // 17 caller number
        "",                    // 18
        "0",                   // 19 com port: local caller
        "0",                   // 20
        "0",                   // 21
        "0",                   // 22
        "N",                   // 23
        "N",                   // 24
        "", "", "", "", "", "",  // 25-30
        "0",                   // 31 status word location
        "0",                   // 32 program names (K)
        "",                    // K+33
        "",                    // K+34
        "",                    // K+35 exemptions
        "",                    // K+36 restrictions
        "0",                   // K+37
    };
    std::string s;
    for (const std::string& l : lines) s += l + "\r\n";
    return s;
}

struct Sample {
    unsigned long long cpu_ticks = 0;   // utime + stime
    unsigned long long cpu_ns = 0;      // from schedstat, 0 when missing
    unsigned long long switches = 0;    // voluntary + nonvoluntary
    bool ok = false;
};

Sample sample(pid_t pid) {
    Sample s;
    const std::string base = "/proc/" + std::to_string(pid) + "/";
    std::string stat = readfile(base + "stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return s;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // Fields from the state (3rd) on; utime and stime are the 14th and 15th.
    unsigned long long utime = 0, stime = 0;
    for (int n = 3; n <= 15 && fields >> field; n++) {
        if (n == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (n == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    s.cpu_ticks = utime + stime;

    std::istringstream sched(readfile(base + "schedstat"));
    sched >> s.cpu_ns;

    std::istringstream status(readfile(base + "status"));
    std::string line;
    bool vol = false, nonvol = false;
    while (std::getline(status, line)) {
        const char* v = "voluntary_ctxt_switches:";
        const char* nv = "nonvoluntary_ctxt_switches:";
        if (line.rfind(v, 0) == 0) {
            s.switches += std::strtoull(line.c_str() + std::strlen(v), nullptr, 10);
            vol = true;
        } else if (line.rfind(nv, 0) == 0) {
            s.switches += std::strtoull(line.c_str() + std::strlen(nv), nullptr, 10);
            nonvol = true;
        }
    }
    s.ok = vol && nonvol;
    return s;
}

bool reaped = false;

bool childgone(pid_t pid, int* status) {
    if (!reaped && waitpid(pid, status, WNOHANG) == pid) reaped = true;
    return reaped;
}

void describe(int status) {
    if (WIFEXITED(status)) std::printf("the door ended early with status %d\n", WEXITSTATUS(status));
    else if (WIFSIGNALED(status)) std::printf("the door was ended early by signal %d\n", WTERMSIG(status));
}

// Runs a door, types keys (to reach the place to measure), then samples
// ten seconds of waiting there. Returns 0 when it measured.
int measure(const char* where, const std::string& keys_to_type, const char* must_show) {
    reaped = false;
    char tmpl[] = "/tmp/kvbench.XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = std::string(tmpl) + "/";
    const std::string node = root + "NODE1/";
    const std::string bulletins = root + "BULLETINS/";
    writefile(node + "XTRN.DAT", dropfile(root));
    // Node 1 is the caller's, node 2 has someone to send a message to.
    std::string nodes(NODE_COUNT * 15, '\0');
    nodes[0] = 3;
    nodes[3] = 7;
    nodes[15] = 3;
    nodes[18] = 1;
    writefile(root + "CTRL/NODE.DAB", nodes);
    writefile(root + "DATA/USER/NAME.DAT", std::string("BENCH CALLER") + std::string(13, ' ') + "\r\n");
    writefile(bulletins + "KVNOTES.LST", "BULLET01\r\n");
    writefile(bulletins + "BULLET01.ASC", "The first bulletin.\r\n");
    writefile(bulletins + "BULLETIN.ASC", "Bulletin menu\r\n\r\n 1  The first bulletin\r\n");
    const std::string out_path = root + "stdout.txt";
    const std::string door_path = root + "door.txt";

    int keys[2];
    if (pipe(keys) != 0) {
        std::perror("pipe");
        return 1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 1;
    }
    if (pid == 0) {
        // The door waits for a key: its key input stays open and empty.
        dup2(keys[0], 0);
        close(keys[0]);
        close(keys[1]);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int door = open(door_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) dup2(out, 1);
        if (door >= 0) dup2(door, 2);
        if (chdir(bulletins.c_str()) != 0) _exit(127);
        setenv("SBBSNODE", node.c_str(), 1);
        execl(KVNOTES_BIN, KVNOTES_BIN, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(keys[0]);
    // One key at a time, each after the door has had time to ask for it.
    for (char c : keys_to_type) {
        usleep(300000);
        if (write(keys[1], &c, 1) != 1) break;
    }

    int result = 0;
    int status = 0;
    sleep(1);
    Sample a = sample(pid);
    if (readfile(door_path).find(must_show) == std::string::npos) {
        std::printf("the door did not reach the place to measure (\"%s\" not shown)\n", must_show);
        result = 1;
    } else if (childgone(pid, &status) || !a.ok) {
        describe(status);
        std::printf("%s", readfile(out_path).c_str());
        result = 1;
    } else {
        sleep(SAMPLE_SECONDS);
        Sample b = sample(pid);
        if (childgone(pid, &status) || !b.ok) {
            describe(status);
            result = 1;
        } else {
            const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
            const double cpu = static_cast<double>(b.cpu_ticks - a.cpu_ticks) / hz;
            const double wakeups = static_cast<double>(b.switches - a.switches) / SAMPLE_SECONDS;
            std::printf("idle %s for %d s:\n", where, SAMPLE_SECONDS);
            std::printf("  cpu seconds used: %.3f (%.2f%% of one core)\n", cpu, cpu * 100.0 / SAMPLE_SECONDS);
            if (b.cpu_ns >= a.cpu_ns && a.cpu_ns != 0) {
                const double fine = static_cast<double>(b.cpu_ns - a.cpu_ns) / 1e9;
                std::printf("  cpu seconds (scheduler count): %.4f\n", fine);
            }
            std::printf("  wake-ups per second: %.1f\n", wakeups);
        }
    }

    if (!childgone(pid, &status)) {
        kill(pid, SIGTERM);
        for (int i = 0; i < 100 && !childgone(pid, &status); i++) usleep(10000);
        if (!reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    close(keys[1]);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return result;
}

}  // namespace

int main() {
    int result = measure("at the first prompt", "", "(Y/n) ? ");
    // Yes to the question, Ctrl-P at the menu, node 2: the message line.
    result |= measure("at the message line", std::string("Y\x10") + "2", "Message: ");
    return result;
}
