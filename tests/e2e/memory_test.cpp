// The door's memory does not grow with the node messages it receives: each
// message file read is given back before the next.
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/nodes.h"
#include "tests/support/spawn.h"

namespace e2e {
namespace {

bool readuntil(int fd, std::string& seen, size_t from, const std::string& want) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.find(want, from) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[65536];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// Peak resident kilobytes of a call that receives `messages` node
// messages of about 7 KB, one at each drawing of the menu.
long peakkb(int messages) {
    Tree t;
    DropFile d;
    d.rows = 127;   // a message's hundred lines bring no pause
    road_tree(t, d);
    write_nodes(t, {{3, 0, 0, 7, 0, 0, 0, 0}, {3, 0, 1, 2, 28800, 0, 0, 0}, {}, {}});
    t.put("BULLETIN.ASC", "MENU SCREEN\r\n\x01S");
    std::string text;
    for (int i = 0; i < 100; i++) text += std::string(70, 'm') + "\r\n";
    support::SpawnSpec plan;
    plan.argv = {KVNOTES_BIN};
    plan.cwd = t.bbs();
    plan.env = {"SBBSNODE=" + t.node(1)};
    const support::Child c = support::spawn(plan);
    if (c.pid < 0) return -1;
    std::string seen;
    size_t from = 0;
    bool ok = readuntil(c.err, seen, 0, QUESTION) && write(c.in, "Y", 1) == 1;
    for (int i = 0; ok && i < messages; i++) {
        ok = readuntil(c.err, seen, from, MENU);
        from = seen.size();
        leave_node_message(t, 1, text);
        ok = ok && write(c.in, "L", 1) == 1 && readuntil(c.err, seen, from, "mmmm\r\n");
    }
    ok = ok && readuntil(c.err, seen, from, MENU) && write(c.in, "Q", 1) == 1;
    if (!ok) kill(c.pid, SIGKILL);
    close(c.in);
    while (readuntil(c.err, seen, seen.size(), "\x01never")) {
    }
    int status = 0;
    struct rusage use{};
    wait4(c.pid, &status, 0, &use);
    close(c.out);
    close(c.err);
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return use.ru_maxrss;
}

TEST(Memory, TwoHundredMessagesTakeNoMoreThanTen) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer's quarantine holds freed memory";
#endif
    const long ten = peakkb(10);
    const long two_hundred = peakkb(200);
    ASSERT_GT(ten, 0);
    ASSERT_GT(two_hundred, 0);
    RecordProperty("peak_kb_10", static_cast<int>(ten));
    RecordProperty("peak_kb_200", static_cast<int>(two_hundred));
    // 190 messages kept would be 1.3 MB more.
    EXPECT_LT(two_hundred - ten, 400) << ten << " KB after 10, " << two_hundred << " KB after 200";
}

}  // namespace
}  // namespace e2e
