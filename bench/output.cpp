// Throughput of the text path: 1 MB of plain text and 1 MB of ANSI art sent
// through sendstr to an ANSI terminal with paging off, the door output going
// to /dev/null, then the same on a host's telnet socket (every 0xFF doubled)
// that a thread drains. Prints nanoseconds per byte and the write calls that
// reach the OS per 64 KB (from the process's own write count).
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "kit/context/context.h"
#include "kit/output/output.h"
#include "platform/platform.h"

namespace {

constexpr size_t kSize = 1u << 20;
constexpr int kRounds = 5;

long writecalls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = 0;
    while (io >> key >> value)
        if (key == "syscw:") return value;
    return -1;
}

std::string plaintext() {
    std::string s;
    s.reserve(kSize + 128);
    int n = 0;
    while (s.size() < kSize) {
        for (int i = 0; i < 78; ++i) s.push_back(char(' ' + (n + i) % 95));
        s += "\r\n";
        ++n;
    }
    s.resize(kSize);
    return s;
}

// The art file as a terminal sees it: the Ctrl-Z and the record after it
// cut off, NUL bytes dropped.
std::string artbody(const char* path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string raw = ss.str();
    size_t end = raw.find('\x1a');
    if (end != std::string::npos) raw.resize(end);
    std::string body;
    for (char c : raw)
        if (c != 0) body.push_back(c);
    return body;
}

struct Result {
    double ns_per_byte;
    double writes_per_64k;
};

Result run(const std::string& text) {
    Result best{1e30, 0};
    for (int r = 0; r < kRounds; ++r) {
        ctx.current_attr = 7;
        ctx.line_counter = 0;
        long w0 = writecalls();
        auto t0 = std::chrono::steady_clock::now();
        sendstr(text.c_str());
        plat_out_flush();
        auto t1 = std::chrono::steady_clock::now();
        long w1 = writecalls();
        double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / double(text.size());
        double writes = double(w1 - w0) * 65536.0 / double(text.size());
        if (ns < best.ns_per_byte) best = {ns, writes};
    }
    return best;
}

}  // namespace

int main() {
    const char* art = KV_SOURCE_DIR "/tests/fixtures/ansi/burps/bs-ansilove.ans";
    std::string body = artbody(art);
    if (body.empty() || body.find('\x01') != std::string::npos) {
        std::fprintf(stderr, "cannot use %s\n", art);
        return 1;
    }
    std::string ansi;
    ansi.reserve(kSize + body.size());
    while (ansi.size() < kSize) ansi += body;
    ansi.resize(kSize);
    std::string plain = plaintext();

    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 2) < 0) {
        std::perror("/dev/null");
        return 1;
    }
    close(null);

    resetcontext();
    plat_out_binary();
    ctx.term_flags = TERM_ANSI | TERM_COLOR;
    ctx.screen_rows = 0;   // paging off
    ctx.current_attr = 7;

    Result p = run(plain);
    Result a = run(ansi);
    std::printf("output bench: %zu bytes each, best of %d rounds, door output to /dev/null\n",
                kSize, kRounds);
    std::printf("  plain text: %6.2f ns/byte  %6.2f writes/64KB\n", p.ns_per_byte, p.writes_per_64k);
    std::printf("  ANSI art:   %6.2f ns/byte  %6.2f writes/64KB\n", a.ns_per_byte, a.writes_per_64k);

    // The telnet socket: the reader takes everything as a client would.
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0 || !plat_use_socket(sv[1])) {
        std::perror("socketpair");
        return 1;
    }
    std::thread reader([fd = sv[0]] {
        char buf[65536];
        while (read(fd, buf, sizeof buf) > 0) {
        }
    });
    Result sp = run(plain);
    Result sa = run(ansi);
    shutdown(sv[1], SHUT_WR);
    reader.join();
    std::printf("  telnet socket, plain text: %6.2f ns/byte  %6.2f writes/64KB\n", sp.ns_per_byte,
                sp.writes_per_64k);
    std::printf("  telnet socket, ANSI art:   %6.2f ns/byte  %6.2f writes/64KB\n", sa.ns_per_byte,
                sa.writes_per_64k);
    std::printf("  targets:    < 10 ns/byte   <= 16 writes/64KB\n");
    bool ok = p.ns_per_byte < 10 && a.ns_per_byte < 10 && p.writes_per_64k <= 16 &&
              a.writes_per_64k <= 16 && sp.ns_per_byte < 10 && sa.ns_per_byte < 10 && sp.writes_per_64k <= 16 &&
              sa.writes_per_64k <= 16;
    std::printf("  %s\n", ok ? "within targets" : "OUTSIDE TARGETS");
    return 0;
}
