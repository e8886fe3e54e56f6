// Calls on a host that writes DOOR32.SYS: no XTRN.DAT, no node or name
// files; on standard input and error, or on the telnet socket it hands over.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/harness.h"
#include "tests/support/spawn.h"

extern char** environ;

namespace e2e {
namespace {

TEST(Door32, CallFromGreetingToGoodbyeWritesTheMark) {
    Tree t;
    door32_tree(t, "0", "0");
    DoorRun r = run_for(t);
    r.screen_on_stdout = true;
    // Who's online on this host only says it is not there.
    r.steps = {{QUESTION, "Y"}, {MENU, "\x15"}, {"not available on this host.", "N"}, {PAUSE, " "},
               {PAUSE, " "}, {MENU, "Q"}};
    const time_t before = time(nullptr);
    Result res = run(r);
    const time_t after = time(nullptr);
    ASSERT_TRUE(ended_ok(res));
    // The caller is on standard output; standard error (the host's log)
    // stays empty.
    EXPECT_EQ(res.err, "");
    EXPECT_TRUE(in_order(plain(res.out),
                         {TITLE, "\r\nThere are new bulletins!", "Yes\r\n", "MENU SCREEN\r\n",
                          "\r\nNew Bulletins: 3, 12\r\n", MENU_PROMPT,
                          "\r\n\r\nWho's online and node messages are not available on this host.\r\n\r\n",
                          MENU_PROMPT, "N\r\n", road_text(3), road_text(12), "\r\nNew Bulletins: None\r\n",
                          MENU_PROMPT, "Q\r\n"}));
    EXPECT_TRUE(res.out.ends_with("Q\x1b[0m\r\n" + CLS)) << show(res.out);
    auto m = mark_at(t.get("KVNOTES.USR"), 7);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->name, "Test Caller");
    EXPECT_GE(m->time, before);
    EXPECT_LE(m->time, after);
    EXPECT_FALSE(file_exists(t.ctrl() + "NODE.DAB"));
}

// The door on descriptor 3, a socketpair whose other end plays the caller;
// standard input holds bytes the door must never read.
struct SocketCall {
    std::string out;      // what came over the socket
    std::string err;      // standard error
    std::string stdout_text;
    std::string stdin_left;
    int status = -1;
};

SocketCall socketcall(const Tree& t, bool hang_up_at_menu) {
    int sv[2], in[2], err[2], out[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(write(in[1], "YNQ", 3), 3);
    support::SpawnSpec plan;
    plan.argv = {KVNOTES_BIN};
    plan.cwd = t.bbs();
    plan.env = {"SBBSNODE=" + t.node(1)};
    // Standard input stays the test's: what the door left unread is read back.
    plan.fds[0] = in[0];
    plan.fds[1] = out[1];
    plan.fds[2] = err[1];
    plan.fds[3] = sv[1];
    const pid_t pid = support::spawn(plan).pid;
    close(sv[1]);
    close(out[1]);
    close(err[1]);

    SocketCall c;
    // Each step once its text is seen, from where the last was found.
    const std::vector<std::pair<std::string, std::string>> steps = {
        {QUESTION, "Y"}, {MENU, "\x10"}, {"not available on this host.", "N"}, {PAUSE, " "}, {PAUSE, " "},
        {MENU, hang_up_at_menu ? "" : "Q"}};
    size_t step = 0, from = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    int sock = sv[0];
    while (sock >= 0 && std::chrono::steady_clock::now() < deadline) {
        struct pollfd pfd{sock, POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(sock, buf, sizeof buf);
        if (n <= 0) break;
        c.out.append(buf, static_cast<size_t>(n));
        while (step < steps.size()) {
            const size_t at = c.out.find(steps[step].first, from);
            if (at == std::string::npos) break;
            from = at + steps[step].first.size();
            const std::string& keys = steps[step++].second;
            if (keys.empty()) {
                close(sock);   // the caller hangs up
                sock = -1;
                break;
            }
            EXPECT_EQ(write(sock, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        }
    }
    EXPECT_EQ(step, steps.size()) << show(c.out);
    if (sock >= 0) close(sock);
    int wstatus = 0;
    for (int i = 0; i < 80 && waitpid(pid, &wstatus, WNOHANG) == 0; i++) usleep(100000);
    if (waitpid(pid, &wstatus, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);
    }
    c.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    for (auto [fd, text] : {std::pair{err[0], &c.err}, std::pair{out[0], &c.stdout_text}}) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) text->append(buf, static_cast<size_t>(n));
        close(fd);
    }
    close(in[1]);
    char buf[16];
    const ssize_t n = read(in[0], buf, sizeof buf);
    if (n > 0) c.stdin_left.assign(buf, static_cast<size_t>(n));
    close(in[0]);
    return c;
}

TEST(Door32, TelnetSocketCarriesKeysAndOutputAndItsHangUpEndsTheCall) {
    for (bool hang_up : {false, true}) {
        SCOPED_TRACE(hang_up ? "hang-up at the menu" : "quit");
        Tree t;
        door32_tree(t, "2", "3");
        const std::string marks = t.get("KVNOTES.USR");
        SocketCall c = socketcall(t, hang_up);
        EXPECT_EQ(c.status, 0);
        EXPECT_EQ(c.err, "");
        EXPECT_EQ(c.stdout_text, "");
        EXPECT_EQ(c.stdin_left, "YNQ");
        EXPECT_TRUE(in_order(plain(c.out), {TITLE, "Yes\r\n", "MENU SCREEN\r\n", MENU_PROMPT,
                                            "Who's online and node messages are not available on this host.",
                                            "N\r\n", road_text(3), road_text(12), MENU_PROMPT}));
        if (hang_up) {
            EXPECT_EQ(t.get("KVNOTES.USR"), marks);
        } else {
            EXPECT_TRUE(c.out.ends_with("Q\x1b[0m\r\n" + CLS)) << show(c.out);
            auto m = mark_at(t.get("KVNOTES.USR"), 7);
            ASSERT_TRUE(m);
            EXPECT_GT(m->time, T0);
        }
    }
}

}  // namespace
}  // namespace e2e
