// Sixteen real doors on sixteen nodes of one tree for a bounded time. Each
// caller reads bulletins, sends node messages through the Ctrl-P dialogue,
// leaves (writing the mark) and calls again; the menu screen carries ^AS,
// so waiting messages show whenever it is drawn. Screens are ten rows, so a
// run of messages pauses; some callers hang up at such a pause (the door
// puts the rest back), some get SIGTERM there or at a random moment (the
// door ends as at a hang-up, status 143), some doors are killed at random
// moments, and a quarter of the doors run under a 3,000-byte file-size
// limit (their appends past it fail and are reported). Beside them, on a
// seventeenth node with four seconds left, a caller asks for a 1 MB
// bulletin and stops reading: each such door must end by itself at its
// time limit. At the end every read mark holds its own user's name and the
// time of its caller's last exit, no other record has changed, and every
// message sent was shown exactly once and whole: none lost, none cut. A
// SIGKILL that lands while a door shows text it has taken from the file
// loses that text; such losses are counted apart. Nothing may be lost to
// SIGTERM.
//
//   soak [--seconds N] [--mirror DIR]
//
// The tree is made under $KV_TEST_TMPDIR (or /tmp). --mirror names the same
// directory as seen through another path (a second mount of one network
// volume): the doors on even nodes then reach the tree only through it.
// Exits 0 when nothing was lost, 1 otherwise.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/nodes.h"
#include "tests/support/spawn.h"

extern char** environ;

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;

constexpr int NODES = 16;
// The node of the caller who stops reading, and its time left.
constexpr int STALL_NODE = NODES + 1;
constexpr int STALL_SECONDS = 4;
constexpr int OLD_RECORDS = 30;   // readers in KVNOTES.USR before the soak
constexpr int32_t T0 = 1700000000;
constexpr uint16_t NF_NODE_MSG = 0x0800;
constexpr int SCREEN_ROWS = 10;
constexpr rlim_t FILE_SIZE_LIMIT = 3000;
bool limited(int node) { return node % 4 == 0; }

const std::string QUESTION = "(Y/n) ? ";
const std::string MENU = "uit]: ";
const std::string NODE_PROMPT = "uit [";
const std::string EDITOR = "Message: ";
const std::string PAUSE = "[Hit a key] ";
const std::string HEADER_END = " sent you a message:";
const std::string WRITE_FAILED = "Error writing ";

// Node n's caller is user 3n; from node 11 on the user's record lies past
// the end of the file, so the first marks extend it, several at once.
uint16_t user_of(int node) { return static_cast<uint16_t>(3 * node); }
std::string name_of(int node) {
    char b[24];   // room for any int, so the format is never cut
    std::snprintf(b, sizeof b, "Caller %02d", node);
    return b;
}
std::string reader_name(int user) { return "Reader " + std::to_string(user); }
bool is_caller(int user) { return user % 3 == 0 && user / 3 >= 1 && user / 3 <= NODES; }

// The keys that pick node t at the node prompt of a 16-node system: one
// digit ends it unless a second could follow.
std::string node_keys(int t) { return t == 1 ? "1\r" : std::to_string(t); }

// Seconds on the soak's own clock.
double now_s() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

struct Sent {
    int from, to;
    std::string text;
    double at = 0;   // just before the sender typed it
};

// One call on a node, for telling which call could have taken a message.
struct Span {
    double start, end;
    bool killed, failed_write, termed;
};

struct Totals {
    std::mutex m;
    int calls = 0, failed = 0;
    std::vector<Sent> sent, refused, unsure, failed_sends;
    int hangups = 0, kills = 0, failed_writes = 0, quits = 0, terms = 0;
    int stalls = 0, stalls_ended = 0;
    double stall_longest = 0;
    std::vector<Span> calls_on[NODES + 1];   // in order: one caller per node
    std::vector<std::string> shown_on[NODES + 1];   // door output of every call, per node
    std::string first_failure;
    double longest = 0;   // seconds of the longest call, start to end
};

// Paths of the tree as one node's door sees it.
struct View {
    std::string root;
    std::string node(int n) const { return root + "/node" + std::to_string(n) + "/"; }
    std::string bbs() const { return root + "/BBS"; }
};

void lay(const Tree& t, const std::vector<View>& views) {
    std::vector<std::string> names(STALL_NODE * 3 + 1);
    for (int u = 1; u <= static_cast<int>(names.size()); ++u) names[u - 1] = is_caller(u) ? name_of(u / 3) : reader_name(u);
    t.write_names(names);
    std::vector<Node> nodes;
    // Every node starts with an old notice of nearly 3,000 bytes in its file,
    // unannounced until a message comes, so
    // the first appends of the doors under the size limit go past it.
    for (int n = 1; n <= STALL_NODE; ++n) nodes.push_back({3, 0, 0, user_of(n), 0, 0, 0, 0});
    write_nodes(t, nodes);
    std::string notice;
    for (int i = 1; i <= 12; ++i) notice += "Old notice " + std::string(230, static_cast<char>('a' + i)) + "\r\n";
    for (int n = 1; n <= NODES; ++n) write_file(node_msg_path(t, n), notice);
    for (int n = 1; n <= NODES; ++n) {
        const View& v = views[n];
        DropFile d;
        d.name = name_of(n);
        d.user = user_of(n);
        d.node_count = NODES;
        d.rows = SCREEN_ROWS;
        d.node_number = n;
        d.control_dir = v.root + "/CTRL/";
        d.data_dir = v.root + "/DATA/";
        t.write_xtrn(d, n);
    }
    DropFile stall;
    stall.name = "Stopped Reader";
    stall.user = user_of(STALL_NODE);
    stall.node_count = STALL_NODE;
    stall.node_number = STALL_NODE;
    stall.rows = SCREEN_ROWS;
    stall.seconds_left = STALL_SECONDS;
    t.write_xtrn(stall, STALL_NODE);
    std::string list;
    for (int b = 1; b <= 5; ++b) {
        const std::string name = "NEWS" + std::to_string(b);
        list += name + "\r\n";
        t.put(name + ".ASC", "Bulletin " + std::to_string(b) + "\r\nof the soak\r\n", T0 + 3600 * b);
    }
    // One line, so no pause comes before the output is full.
    list += "HUGE\r\n";
    t.put("HUGE.ASC", std::string(1 << 20, 'h'));
    t.put("KVNOTES.LST", list);
    t.put("BULLETIN.ASC", "MENU SCREEN\r\n\x01S");
    std::string marks;
    for (int u = 1; u <= OLD_RECORDS; ++u)
        marks += mark_record(is_caller(u) ? name_of(u / 3) : reader_name(u), T0 + u);
    t.put("KVNOTES.USR", marks);
}

// One door of the soak, driven by what it shows: the dialogue may end
// early (a node record held by another node for all of readnode's quick
// attempts is reported to the caller and the dialogue goes back to the
// menu), so the script follows the door instead of a fixed list of steps.
struct Door : support::PipedDoor {
    bool failed = false;
    std::string why;
};

// The file-size limit of a quarter of the doors, set in the child.
void limitfilesize(const void*) {
    struct rlimit lim{FILE_SIZE_LIMIT, FILE_SIZE_LIMIT};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(125);
}

Door start(const View& v, int n, bool size_limit) {
    support::SpawnSpec plan;
    plan.argv = {KVNOTES_BIN};
    plan.cwd = v.bbs();
    plan.env = {"SBBSNODE=" + v.node(n)};
    if (size_limit) plan.in_child = limitfilesize;
    const support::Child c = support::spawn(plan);
    Door d;
    if (c.pid < 0) {
        d.failed = true;
        d.why = "fork";
        return d;
    }
    d.take(c);
    return d;
}

void pump(Door& d, int ms) { support::drain(d, ms); }

// Waits for the first of the texts after the last one found; its index,
// or -1 (and the call failed) when none came in time.
int expect(Door& d, const std::vector<std::string>& texts, int ms = 30000) {
    if (d.failed) return -1;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        size_t best = std::string::npos;
        int which = -1, i = 0;
        for (const std::string& t : texts) {
            const size_t at = d.errs.find(t, d.from);
            if (at < best) {
                best = at;
                which = i;
            }
            ++i;
        }
        if (which >= 0) {
            d.from = best + texts[which].size();
            return which;
        }
        if (Clock::now() >= end || (d.out < 0 && d.err < 0)) {
            d.failed = true;
            d.why = "never saw " + show(texts.front());
            return -1;
        }
        pump(d, 20);
    }
}

void type(Door& d, const std::string& keys) {
    if (!d.failed && write(d.in, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
        d.failed = true;
        d.why = "typing";
    }
}

// Waits for the door's end; true for the status wanted (0, or 143 after a
// SIGTERM) with nothing on standard output but a told write failure.
bool finish(Door& d, int want = 0) {
    int status = 0;
    const auto end = Clock::now() + std::chrono::seconds(30);
    bool ended = false;
    while (!ended && Clock::now() < end) {
        ended = waitpid(d.pid, &status, WNOHANG) == d.pid;
        if (!ended) pump(d, 20);
    }
    if (!ended) {
        kill(d.pid, SIGKILL);
        waitpid(d.pid, &status, 0);
        if (d.why.empty()) d.why = "did not end";
        d.failed = true;
    }
    while (d.out >= 0 || d.err >= 0) pump(d, 20);
    if (d.in >= 0) close(d.in);
    // A put-back that the file-size limit refused at the call's end is told
    // there and ends the call with status 1.
    const bool told_failure = want == 0 && d.outs.find(WRITE_FAILED) != std::string::npos;
    const bool wanted = WIFEXITED(status) && (WEXITSTATUS(status) == want || (told_failure && WEXITSTATUS(status) == 1));
    if (!wanted && d.why.empty()) d.why = "status " + std::to_string(status);
    // A failed append under the file-size limit is reported there; nothing else may be.
    std::string rest;
    for (size_t at = 0; at < d.outs.size();) {
        size_t end = d.outs.find("\r\n", at);
        end = end == std::string::npos ? d.outs.size() : end + 2;
        if (d.outs.compare(at, WRITE_FAILED.size(), WRITE_FAILED) != 0) rest += d.outs.substr(at, end - at);
        at = end;
    }
    if (!rest.empty() && d.why.empty()) d.why = "standard output: " + show(rest);
    return !d.failed && d.why.empty();
}

const std::string RECORD_ERROR = "Error unlocking and reading NODE.DAB";

struct CallResult {
    bool ok = false;
    std::string why, output;
    std::vector<Sent> sent;      // whole messages handed to the node's file
    std::vector<Sent> refused;   // dialogues that ended before the message was taken
    std::vector<Sent> unsure;    // taken, but a record error was reported after
    std::vector<Sent> failed;    // the append failed under the size limit, and said so
    std::time_t quit_at = 0;     // 0: the call did not end by Q
    double start = 0, end = 0;
    bool hung_up = false, killed = false, termed = false;
    int failed_writes = 0;
};

enum : int { SEEN = 0, GONE = -2 };

// How a call is to end at a pause inside a run of messages.
enum Ending : int { GO_ON = 0, HANG_UP = 1, TERMINATE = 2 };

// Waits for one of the texts, going on at every pause; when the caller is
// to hang up (or the door to get SIGTERM), that happens at a pause inside a
// run of messages. GONE when the call ended there, else the index of the
// text (or -1).
int until(Door& d, std::vector<std::string> texts, int* hang_up, CallResult* c) {
    texts.push_back(PAUSE);
    for (;;) {
        const int w = expect(d, texts);
        if (w != static_cast<int>(texts.size()) - 1) return w;
        const size_t menu = d.errs.rfind(MENU, d.from);
        const size_t header = d.errs.rfind(HEADER_END, d.from);
        const bool in_messages = header != std::string::npos && (menu == std::string::npos || header > menu);
        if (*hang_up == TERMINATE && in_messages) {
            // The host ends the door.
            kill(d.pid, SIGTERM);
            *hang_up = GO_ON;
            c->termed = true;
            return GONE;
        }
        if (*hang_up == HANG_UP && in_messages) {
            // The caller hangs up: the door's input ends.
            close(d.in);
            d.in = -1;
            *hang_up = GO_ON;
            c->hung_up = true;
            return GONE;
        }
        type(d, " ");
    }
}

// One call on node n: a few random things at the menu (none when draining),
// then Q; or a hang-up at a pause inside messages, or a kill.
CallResult call(const View& v, int n, std::mt19937* rng, int* seq) {
    CallResult c;
    c.start = now_s();
    Door d = start(v, n, limited(n));
    int hang_up = rng && std::uniform_int_distribution<int>(0, 2)(*rng) == 0 ? HANG_UP : GO_ON;
    const int kill_after = rng && std::uniform_int_distribution<int>(0, 7)(*rng) == 0
                               ? std::uniform_int_distribution<int>(0, 2)(*rng)
                               : -1;
    if (rng && hang_up == GO_ON && std::uniform_int_distribution<int>(0, 5)(*rng) == 0) hang_up = TERMINATE;
    // SIGTERM at a random moment, often inside a sync; a door that is
    // also to be killed is killed first.
    const int term_after = rng && std::uniform_int_distribution<int>(0, 7)(*rng) == 0
                               ? std::uniform_int_distribution<int>(0, 2)(*rng)
                               : -1;
    auto gone = [&](int w) { return w == GONE || d.failed; };
    bool ended = false;
    if (gone(until(d, {QUESTION}, &hang_up, &c))) ended = true;
    if (!ended) type(d, "Y");
    if (!ended && gone(until(d, {MENU}, &hang_up, &c))) ended = true;
    const int actions = rng ? std::uniform_int_distribution<int>(1, 4)(*rng) : 0;
    for (int i = 0; i < actions && !ended; ++i) {
        if (i == kill_after) {
            // A kill at a random moment of the call, often inside a sync.
            type(d, "L");
            usleep(std::uniform_int_distribution<int>(0, 3000)(*rng));
            kill(d.pid, SIGKILL);
            c.killed = true;
            ended = true;
            break;
        }
        if (i == term_after) {
            type(d, "L");
            usleep(std::uniform_int_distribution<int>(0, 3000)(*rng));
            kill(d.pid, SIGTERM);
            c.termed = true;
            ended = true;
            break;
        }
        const int what = std::uniform_int_distribution<int>(0, 4)(*rng);
        if (what == 0) {   // a bulletin by number
            type(d, std::to_string(std::uniform_int_distribution<int>(1, 5)(*rng)) + "\r");
            ended = gone(until(d, {MENU}, &hang_up, &c));
        } else if (what == 1) {   // the menu drawn again: messages that wait show now
            type(d, "L");
            ended = gone(until(d, {MENU}, &hang_up, &c));
        } else {   // a message to another node
            int to = std::uniform_int_distribution<int>(1, NODES - 1)(*rng);
            if (to >= n) ++to;
            char text[64];
            std::snprintf(text, sizeof text, "soak %02d-%05d to %02d", n, ++*seq, to);
            Sent msg{n, to, text, 0};
            type(d, "\x10");
            int w = until(d, {NODE_PROMPT, MENU}, &hang_up, &c);
            if (gone(w)) {
                ended = true;
                c.refused.push_back(msg);
                break;
            }
            if (w != 0) {
                c.refused.push_back(msg);
                continue;
            }
            type(d, node_keys(to));
            w = until(d, {EDITOR, MENU}, &hang_up, &c);
            if (gone(w) || w != 0) {
                ended = gone(w);
                c.refused.push_back(msg);
                continue;
            }
            const size_t typed_at = d.errs.size();
            const size_t outs_at = d.outs.size();
            msg.at = now_s();
            type(d, std::string(text) + "\r");
            ended = gone(until(d, {MENU}, &hang_up, &c));
            // Standard output comes on a pipe of its own: give it a moment.
            pump(d, 5);
            if (d.outs.find(WRITE_FAILED, outs_at) != std::string::npos)
                c.failed.push_back(msg);
            else
                (d.errs.find(RECORD_ERROR, typed_at) == std::string::npos ? c.sent : c.unsure).push_back(msg);
        }
    }
    if (!ended) {
        c.quit_at = std::time(nullptr);
        type(d, "Q");
        // Messages shown as the menu is left may still pause.
        while (!d.failed && expect(d, {PAUSE}, 300) == 0) type(d, " ");
        d.failed = false;
        d.why.clear();
    }
    c.ok = finish(d, c.termed ? 128 + SIGTERM : 0);
    if (c.killed) {
        c.ok = true;   // its end is the kill's
        c.why.clear();
    } else {
        c.why = d.why;
    }
    for (size_t at = d.outs.find(WRITE_FAILED); at != std::string::npos; at = d.outs.find(WRITE_FAILED, at + 1))
        c.failed_writes++;
    c.output = d.errs;
    c.end = now_s();
    return c;
}

void record(Totals& tot, int n, const CallResult& c) {
    std::lock_guard<std::mutex> lock(tot.m);
    tot.calls++;
    tot.shown_on[n].push_back(c.output);
    if (!c.ok) {
        tot.failed++;
        if (tot.first_failure.empty()) tot.first_failure = "node " + std::to_string(n) + ": " + c.why;
    }
    tot.sent.insert(tot.sent.end(), c.sent.begin(), c.sent.end());
    tot.refused.insert(tot.refused.end(), c.refused.begin(), c.refused.end());
    tot.unsure.insert(tot.unsure.end(), c.unsure.begin(), c.unsure.end());
    tot.failed_sends.insert(tot.failed_sends.end(), c.failed.begin(), c.failed.end());
    tot.calls_on[n].push_back({c.start, c.end, c.killed, c.failed_writes > 0, c.termed});
    tot.terms += c.termed;
    tot.hangups += c.hung_up;
    tot.quits += c.quit_at != 0 && c.ok;
    tot.kills += c.killed;
    tot.failed_writes += c.failed_writes;
    if (c.end - c.start > tot.longest) tot.longest = c.end - c.start;
}

// The caller who stops reading: a door asked for the 1 MB bulletin, then
// never read again. It must end by itself, at its time limit, status 0.
void stalledcall(const std::string& root, Totals& tot) {
    View v{root};
    Door d = start(v, STALL_NODE, false);
    const double t0 = now_s();
    bool ok = expect(d, {QUESTION}) == 0;
    type(d, "Y");
    ok = ok && expect(d, {MENU}) == 0;
    type(d, std::to_string(6) + "\r");
    int status = -1;
    bool ended = false;
    while (!ended && now_s() - t0 < STALL_SECONDS + 20) {
        ended = waitpid(d.pid, &status, WNOHANG) == d.pid;
        if (!ended) usleep(20000);
    }
    const double took = now_s() - t0;
    if (!ended) {
        kill(d.pid, SIGKILL);
        waitpid(d.pid, &status, 0);
    }
    for (int fd : {d.in, d.out, d.err})
        if (fd >= 0) close(fd);
    std::lock_guard<std::mutex> lock(tot.m);
    tot.stalls++;
    if (ok && ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) tot.stalls_ended++;
    if (took > tot.stall_longest) tot.stall_longest = took;
}

size_t occurrences(const std::vector<std::string>& outputs, const std::string& text) {
    size_t c = 0;
    for (const auto& o : outputs) c += count(o, text);
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 20;
    std::string mirror;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--mirror") && i + 1 < argc)
            mirror = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--seconds N] [--mirror DIR]\n", argv[0]);
            return 2;
        }
    }
    if (seconds < 1) seconds = 1;

    Tree t({.nodes = STALL_NODE});
    std::vector<View> views(NODES + 1);
    const std::string leaf = t.root().substr(t.root().rfind('/'));
    for (int n = 1; n <= NODES; ++n) views[n].root = (!mirror.empty() && n % 2 == 0) ? mirror + leaf : t.root();
    lay(t, views);
    const std::string before = t.get("KVNOTES.USR");

    Totals tot;
    std::vector<std::time_t> quit_at(NODES + 1), ended_at(NODES + 1);
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> callers;
    std::thread stall([&] {
        do stalledcall(t.root(), tot);
        while (Clock::now() < deadline);
    });
    for (int n = 1; n <= NODES; ++n) {
        callers.emplace_back([&, n] {
            std::mt19937 rng(1000u + static_cast<unsigned>(n));
            int seq = 0;
            while (Clock::now() < deadline) {
                const CallResult c = call(views[n], n, &rng, &seq);
                record(tot, n, c);
                if (c.quit_at) {
                    quit_at[n] = c.quit_at;
                    ended_at[n] = std::time(nullptr);
                }
                if (!c.ok) break;
            }
        });
    }
    stall.join();
    for (auto& c : callers) c.join();

    // Nobody sends any more: one more call on every node shows what waits.
    callers.clear();
    for (int n = 1; n <= NODES; ++n) {
        callers.emplace_back([&, n] {
            const CallResult c = call(views[n], n, nullptr, nullptr);
            record(tot, n, c);
            if (c.quit_at) {
                quit_at[n] = c.quit_at;
                ended_at[n] = std::time(nullptr);
            }
        });
    }
    for (auto& c : callers) c.join();

    // Every message shown exactly once, on the node it was sent to. Its
    // reader is the call on that node running when it was sent (if it drew
    // its menu again) or the next one (which draws its menu at once). One
    // that never showed, whose reader could only have been a killed door,
    // was lost between emptying and putting back: counted apart. So is one
    // whose reader reported a failed write (a put-back past the size limit).
    size_t shown = 0, lost = 0, twice = 0, lost_to_kills = 0, lost_to_limit = 0, lost_to_term = 0;
    std::string problems;
    // The calls that could have taken a message sent at t to node n.
    auto readers = [&](int n, double t) {
        std::vector<Span> r;
        for (const Span& s : tot.calls_on[n]) {
            if (s.end < t) continue;
            r.push_back(s);
            if (s.start > t || r.size() == 2) break;
        }
        return r;
    };
    auto any = [](const std::vector<Span>& r, bool Span::*what) {
        for (const Span& s : r)
            if (s.*what) return true;
        return false;
    };
    for (const Sent& s : tot.sent) {
        const size_t c = occurrences(tot.shown_on[s.to], s.text);
        if (c >= 1) shown++;
        if (c > 1) twice++;
        if (c == 0) {
            const std::vector<Span> r = readers(s.to, s.at);
            if (any(r, &Span::killed)) {
                lost_to_kills++;
                continue;
            }
            if (any(r, &Span::failed_write)) {
                lost_to_limit++;
                continue;
            }
            lost++;
            if (any(r, &Span::termed)) lost_to_term++;
        }
        if (c != 1 && problems.size() < 2000) problems += "  " + s.text + " shown " + std::to_string(c) + " times\n";
    }
    // Cut: a message text shown without its header right before it, or a
    // header (or the start of one) without its text after it.
    size_t cut = 0;
    for (int n = 1; n <= NODES; ++n) {
        for (const std::string& raw : tot.shown_on[n]) {
            // Pauses taken away: a message may pause between its lines.
            std::string o = plain(raw);
            for (size_t at = o.find(PAUSE); at != std::string::npos; at = o.find(PAUSE, at)) {
                size_t end = at + PAUSE.size();
                while (o.compare(end, 3, "\b \b") == 0) end += 3;
                o.erase(at, end - at);
            }
            for (size_t at = o.find("soak "); at != std::string::npos; at = o.find("soak ", at + 1)) {
                const size_t line = o.rfind("\r\n", at);
                // The sender's own line editor echoes the text.
                const size_t ls = o.rfind('\n', at);
                if (o.find(EDITOR, ls == std::string::npos ? 0 : ls) < at) continue;
                if (line == std::string::npos || line < HEADER_END.size() ||
                    o.compare(line - HEADER_END.size(), HEADER_END.size(), HEADER_END) != 0)
                    cut++;
            }
            for (size_t at = o.find("\aN"); at != std::string::npos; at = o.find("\aN", at + 1)) {
                const size_t eol = o.find("\r\n", at);
                const size_t end = o.find(HEADER_END, at);
                // A call that ended right after a header (a hang-up at the
                // pause there, or a kill) put the message back whole.
                if (end != std::string::npos && end + HEADER_END.size() + 2 >= o.size()) continue;
                if (end == std::string::npos || (eol != std::string::npos && end > eol) ||
                    o.compare(end + HEADER_END.size() + 2, 5, "soak ") != 0)
                    cut++;
            }
        }
    }
    if (lost) problems += "  " + std::to_string(lost) + " messages lost (" + std::to_string(lost_to_term) + " to SIGTERM)\n";
    if (tot.stalls_ended != tot.stalls)
        problems += "  " + std::to_string(tot.stalls - tot.stalls_ended) + " of " + std::to_string(tot.stalls) +
                    " doors of a caller who stopped reading did not end by themselves\n";
    if (cut) problems += "  " + std::to_string(cut) + " messages cut\n";
    // A message whose announcement met a reported record error may wait
    // unannounced; it must still never show twice.
    size_t unsure_shown = 0;
    for (const Sent& s : tot.unsure) {
        const size_t c = occurrences(tot.shown_on[s.to], s.text);
        unsure_shown += c == 1;
        if (c > 1) {
            twice++;
            problems += "  " + s.text + " shown " + std::to_string(c) + " times\n";
        }
    }
    for (const Sent& s : tot.refused)
        if (occurrences(tot.shown_on[s.to], s.text) != 0) problems += "  refused " + s.text + " was shown\n";
    for (const Sent& s : tot.failed_sends)
        if (occurrences(tot.shown_on[s.to], s.text) != 0) problems += "  failed " + s.text + " was shown\n";
    // Nothing waits and nothing stays announced.
    for (int n = 1; n <= NODES; ++n) {
        if (!read_file(node_msg_path(t, n)).empty() && tot.unsure.empty()) problems += "  node " + std::to_string(n) + "'s message file is not empty\n";
        if (read_node(t, n).flags & NF_NODE_MSG) problems += "  node " + std::to_string(n) + " still announced\n";
    }

    // Marks: each caller's own name and the second of the last exit; every
    // other record as it was.
    const std::string after = t.get("KVNOTES.USR");
    const size_t want_size = std::max(before.size(), size_t{user_of(NODES)} * 29);
    if (after.size() != want_size)
        problems += "  KVNOTES.USR is " + std::to_string(after.size()) + " bytes, not " + std::to_string(want_size) + "\n";
    int marks_ok = 0;
    for (int u = 1; u * size_t{29} <= after.size(); ++u) {
        const auto m = mark_at(after, u);
        if (is_caller(u)) {
            const int n = u / 3;
            if (m->name == name_of(n) && m->time >= quit_at[n] && m->time <= ended_at[n])
                marks_ok++;
            else
                problems += "  record " + std::to_string(u) + ": " + show(m->name) + " at " + std::to_string(m->time) +
                            ", last exit between " + std::to_string(quit_at[n]) + " and " + std::to_string(ended_at[n]) + "\n";
        } else {
            const auto was = mark_at(before, u);
            const bool same = was ? after.compare((u - 1) * 29u, 29, before, (u - 1) * 29u, 29) == 0
                                  : after.find_first_not_of('\0', (u - 1) * 29u) >= u * size_t{29};
            if (!same) problems += "  record " + std::to_string(u) + " of another user changed\n";
        }
    }
    if (tot.failed) problems += "  " + std::to_string(tot.failed) + " calls did not end as typed; first: " + tot.first_failure + "\n";

    std::printf("soak: %d nodes, %d s%s\n", NODES, seconds, mirror.empty() ? "" : ", even nodes through the mirror");
    std::printf("calls %d, marks written %d (checked %d of %d), messages sent %zu, shown %zu, lost %zu, shown twice %zu\n",
                tot.calls - tot.failed, tot.quits, marks_ok, NODES, tot.sent.size(), shown, lost, twice);
    std::printf("dialogues ended by a reported record error: %zu before the message, %zu after it (%zu of those shown)\n",
                tot.refused.size(), tot.unsure.size(), unsure_shown);
    std::printf("lost %zu, cut %zu; hang-ups at a pause in messages %d, kills %d, failed writes reported %d "
                "(doors on nodes 4, 8, 12, 16 under a %d-byte file-size limit)\n",
                lost, cut, tot.hangups, tot.kills, tot.failed_writes, static_cast<int>(FILE_SIZE_LIMIT));
    std::printf("SIGTERMs %d, lost to SIGTERM %zu\n", tot.terms, lost_to_term);
    std::printf("a caller who stopped reading: %d calls, %d ended by themselves at the %d-second limit "
                "(longest %.1f s)\n",
                tot.stalls, tot.stalls_ended, STALL_SECONDS, tot.stall_longest);
    std::printf("apart: lost to kills between emptying and putting back %zu, to a put-back the size limit refused %zu\n",
                lost_to_kills, lost_to_limit);
    // Seen at any prompt, not only in the dialogue: what a caller would see.
    size_t record_errors = 0;
    for (int n = 1; n <= NODES; ++n) record_errors += occurrences(tot.shown_on[n], RECORD_ERROR);
    std::printf("record errors shown %zu; longest call %.1f s\n", record_errors, tot.longest);
    if (!problems.empty()) {
        std::printf("FAILED:\n%s", problems.c_str());
        return 1;
    }
    std::printf("nothing lost\n");
    return 0;
}
