// The real terminal service on a host's telnet socket, in forked children
// with one end of a socketpair: 0xFF doubled on both output paths (also
// across a full queue, and as UTF-8 with none to double), the client's
// commands kept out of the keys and answered, NAWS as the screen rows,
// and a closed or reset socket as a hang-up.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "platform/syscalls_internal.h"

namespace {

// Runs child() in a fork with fd as its socket; the parent plays the
// client through peer(sock), then reads everything the child sent.
int onsocket(const std::function<int(int fd)>& child, const std::function<void(int sock)>& peer, std::string* wire) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        alarm(30);
        close(sv[0]);
        _exit(child(sv[1]));
    }
    close(sv[1]);
    peer(sv[0]);
    shutdown(sv[0], SHUT_WR);
    char buf[4096];
    ssize_t n;
    while ((n = read(sv[0], buf, sizeof buf)) > 0) wire->append(buf, static_cast<size_t>(n));
    close(sv[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

void sendall(const std::string& s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    size_t left = s.size();
    while (left > 0) {
        const size_t took = plat_out_bytes(p, left);
        p += took;
        left -= took;
    }
}

TEST(TelnetTerminal, ByteFFIsDoubledOnBothPathsAndNotAsUtf8) {
    // Both paths, a 0xFF at the very end of a full queue, and a block of
    // them longer than the queue.
    const std::string block = "b\xFF" + std::string(4093, 'x') + "\xFF\xFF" + std::string(5000, '\xFF') + "e";
    for (bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "UTF-8" : "CP437");
        std::string wire;
        const int rc = onsocket(
            [&](int fd) {
                if (!plat_use_socket(fd)) return 1;
                plat_term_utf8(utf8);
                plat_out_byte('a');
                plat_out_byte(0xFF);
                sendall(block);
                plat_out_byte(0xFF);
                plat_out_flush();
                return 0;
            },
            [](int) {}, &wire);
        EXPECT_EQ(rc, 0);
        std::string want;
        for (char c : "a\xFF" + block + "\xFF")
            want += c != '\xFF' ? std::string(1, c) : utf8 ? std::string("\xC2\xA0") : std::string("\xFF\xFF");
        EXPECT_EQ(wire.size(), want.size());
        EXPECT_TRUE(wire == want);
    }
}

TEST(TelnetTerminal, CommandsAreNoKeysAndNawsGivesTheRows) {
    std::string wire;
    const int rc = onsocket(
        [](int fd) {
            if (!plat_use_socket(fd)) return 1;
            if (plat_term_rows() != 0) return 2;
            std::string keys;
            while (!plat_hungup()) {
                if (plat_key_waiting()) {
                    keys += static_cast<char>(plat_key_take());
                    continue;
                }
                plat_key_sleep(plat_time() + 10);
            }
            if (keys != "Y\r\xFF" "q") return 3;
            return plat_term_rows() == 30 ? 0 : 4;
        },
        [](int sock) {
            // The hello, NAWS 80x24, keys, NAWS 100x30 and a last key.
            static const char client[] = "\xFF\xFB\x18\xFF\xFB\x1F\xFF\xFD\x01\xFF\xFD\x03"
                                         "\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0"
                                         "Y\r\n\xFF\xFF"
                                         "\xFF\xFA\x1F\x00\x64\x00\x1E\xFF\xF0q";
            (void)!write(sock, client, sizeof client - 1);
        },
        &wire);
    EXPECT_EQ(rc, 0) << "2: rows before NAWS; 3: wrong keys; 4: wrong rows";
    EXPECT_EQ(wire, "\xFF\xFE\x18");
}

// A socket the client reset, or a descriptor closed under the door, ends
// the call at the next write, as a hang-up.
TEST(TelnetTerminal, BrokenSocketIsAHangUp) {
    for (int err : {EBADF, ECONNRESET, EPIPE, ENOTCONN}) {
        SCOPED_TRACE(err);
        std::string wire;
        const int rc = onsocket(
            [err](int fd) {
                if (!plat_use_socket(fd)) return 1;
                static int fail_with;
                fail_with = err;
                sys.send = [](int, const void*, size_t, int) -> ssize_t {
                    errno = fail_with;
                    return -1;
                };
                if (plat_hungup()) return 2;
                plat_out_byte('x');
                plat_out_flush();
                return plat_hungup() ? 0 : 3;
            },
            [](int sock) {
                // The client stays connected until the door has ended.
                char b;
                while (read(sock, &b, 1) > 0) {
                }
            },
            &wire);
        EXPECT_EQ(rc, 0) << "2: hung up before the write; 3: no hang-up after it";
    }
}

}  // namespace
