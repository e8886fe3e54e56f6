// A UTF-8 caller on the real terminal service, in forked children with
// pipes for standard input and error: the output queue translates on both
// of its paths and still fills, and typed characters that reach the door
// in pieces arrive as their CP437 bytes.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "platform/cp437.h"
#include "platform/platform.h"
#include "tests/realplatform/children.h"

namespace {

std::string readall(int fd) {
    std::string o;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) o.append(buf, static_cast<size_t>(n));
    return o;
}

// The child's standard input, output and error are pipes; the parent
// writes keys, then gets what the child wrote to each output. Returns the
// child's exit status, or -1.
int withchild(const std::function<int()>& child, const std::function<void(int keys, pid_t pid)>& parent,
              std::string* out, std::string* err) {
    int keys[2], o[2], e[2];
    if (pipe(keys) != 0 || pipe(o) != 0 || pipe(e) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        alarm(30);
        dup2(keys[0], 0);
        dup2(o[1], 1);
        dup2(e[1], 2);
        for (int fd : {keys[0], keys[1], o[0], o[1], e[0], e[1]}) close(fd);
        _exit(child());
    }
    close(keys[0]);
    close(o[1]);
    close(e[1]);
    parent(keys[1], pid);
    close(keys[1]);
    *out = readall(o[0]);
    *err = readall(e[0]);
    close(o[0]);
    close(e[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

using realtest::untilasleep;

std::string form(uint8_t ch) {
    uint8_t f[3];
    return std::string(reinterpret_cast<char*>(f), cp437utf8(ch, f));
}

TEST(Utf8Terminal, BothOutputPathsTranslateAndTheQueueStillFills) {
    constexpr size_t BLOCKS = 5000;
    std::string out, err;
    const int rc = withchild(
        [] {
            plat_term_utf8(true);
            // A colour cut between the byte path and the block path.
            for (char c : std::string("\x1b[1;3")) plat_out_byte(static_cast<uint8_t>(c));
            plat_out_bytes(reinterpret_cast<const uint8_t*>("1m\xc9"), 3);
            plat_out_byte(0xCD);
            // A long run of three-byte forms: every piece leaves a full queue.
            const std::string run(BLOCKS, '\xdb');
            const auto* p = reinterpret_cast<const uint8_t*>(run.data());
            size_t left = run.size(), calls = 0;
            while (left > 0) {
                const size_t took = plat_out_bytes(p, left);
                if (took == 0 || took > left) return 1;
                p += took;
                left -= took;
                ++calls;
            }
            if (calls > (BLOCKS * 3) / 4096 + 1) return 2;
            // The column follows the CP437 bytes, one place each (the
            // tracker counts the colour's 7 too), not their UTF-8 forms.
            if (plat_console_column() != static_cast<int>((7 + 2 + BLOCKS) % 80) + 1) return 3;
            plat_out_byte('\r');
            plat_term_utf8(false);
            plat_out_byte(0xDB);
            plat_out_flush();
            return 0;
        },
        [](int, pid_t) {}, &out, &err);
    EXPECT_EQ(rc, 0) << "1: a piece took nothing; 2: queue sent too often; 3: wrong column";
    std::string want = "\x1b[1;31m" + form(0xC9) + form(0xCD);
    for (size_t i = 0; i < BLOCKS; ++i) want += form(0xDB);
    want += "\r\xdb";
    EXPECT_EQ(err.size(), want.size());
    EXPECT_TRUE(err == want);
}

TEST(Utf8Terminal, CharactersTypedInPiecesArriveAsCp437Keys) {
    // Each piece arrives while the child sleeps for a key; three of them
    // end inside a character.
    const std::string pieces[] = {
        "A\xc3", "\xa9\xe2\x82\xac\xe2\x96", "\x88\x1b[A\xf0\x9f", "\x98\x80z\xa9", "\xe2\x96",
    };
    std::string out, err;
    const int rc = withchild(
        [] {
            plat_term_utf8(true);
            std::string got;
            while (!plat_hungup()) {
                if (plat_key_waiting()) {
                    got += static_cast<char>(plat_key_take());
                    continue;
                }
                plat_key_sleep(plat_time() + 10);
            }
            return write(1, got.data(), got.size()) == static_cast<ssize_t>(got.size()) ? 0 : 1;
        },
        [&pieces](int keys, pid_t pid) {
            for (const std::string& p : pieces) {
                untilasleep(pid);
                if (write(keys, p.data(), p.size()) != static_cast<ssize_t>(p.size())) return;
            }
            untilasleep(pid);
        },
        &out, &err);
    EXPECT_EQ(rc, 0);
    // é, █ and the arrow key; the euro, the emoji, the stray byte and the
    // character cut off by the end of the input are dropped.
    EXPECT_EQ(out, "A\x82\xdb\x1b[Az");
}

}  // namespace
