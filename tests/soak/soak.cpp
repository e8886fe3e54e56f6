// Sixteen real doors on sixteen nodes of one tree for a bounded time. Each
// caller reads bulletins, sends node messages through the Ctrl-P dialogue,
// leaves (writing the mark) and calls again; the menu screen carries ^AS,
// so waiting messages show whenever it is drawn. At the end every read mark
// holds its own user's name and the time of its caller's last exit, no
// other record has changed, and every message sent was shown exactly once.
//
//   soak [--seconds N] [--mirror DIR]
//
// The tree is made under $KV_TEST_TMPDIR (or /tmp). --mirror names the same
// directory as seen through another path (a second mount of one network
// volume): the doors on even nodes then reach the tree only through it.
// Exits 0 when nothing was lost, 1 otherwise.
#include <atomic>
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

namespace {

using namespace e2e;

constexpr int NODES = 16;
constexpr int OLD_RECORDS = 30;   // readers in KVNOTES.USR before the soak
constexpr int32_t T0 = 1700000000;
constexpr uint16_t NF_NODE_MSG = 0x0800;

const std::string QUESTION = "(Y/n) ? ";
const std::string MENU = "uit]: ";
const std::string NODE_PROMPT = "uit [";
const std::string EDITOR = "Message: ";

// Node n's caller is user 3n; from node 11 on the user's record lies past
// the end of the file, so the first marks extend it, several at once.
uint16_t user_of(int node) { return static_cast<uint16_t>(3 * node); }
std::string name_of(int node) {
    char b[16];
    std::snprintf(b, sizeof b, "Caller %02d", node);
    return b;
}
std::string reader_name(int user) { return "Reader " + std::to_string(user); }
bool is_caller(int user) { return user % 3 == 0 && user / 3 >= 1 && user / 3 <= NODES; }

// The keys that pick node t at the node prompt of a 16-node system: one
// digit ends it unless a second could follow.
std::string node_keys(int t) { return t == 1 ? "1\r" : std::to_string(t); }

struct Sent {
    int from, to;
    std::string text;
};

struct Totals {
    std::mutex m;
    int calls = 0, failed = 0;
    std::vector<Sent> sent;
    std::vector<std::string> shown_on[NODES + 1];   // door output of every call, per node
    std::string first_failure;
};

// Paths of the tree as one node's door sees it.
struct View {
    std::string root;
    std::string node(int n) const { return root + "/node" + std::to_string(n) + "/"; }
    std::string bbs() const { return root + "/BBS"; }
};

void lay(const Tree& t, const std::vector<View>& views) {
    std::vector<std::string> names(NODES * 3 + 1);
    for (int u = 1; u <= static_cast<int>(names.size()); ++u) names[u - 1] = is_caller(u) ? name_of(u / 3) : reader_name(u);
    t.write_names(names);
    std::vector<Node> nodes;
    for (int n = 1; n <= NODES; ++n) nodes.push_back({3, 0, 0, user_of(n), 0, 0, 0, 0});
    write_nodes(t, nodes);
    for (int n = 1; n <= NODES; ++n) {
        const View& v = views[n];
        DropFile d;
        d.name = name_of(n);
        d.user = user_of(n);
        d.node_count = NODES;
        d.node_number = n;
        d.control_dir = v.root + "/CTRL/";
        d.data_dir = v.root + "/DATA/";
        t.write_xtrn(d, n);
    }
    std::string list;
    for (int b = 1; b <= 5; ++b) {
        const std::string name = "NEWS" + std::to_string(b);
        list += name + "\r\n";
        t.put(name + ".ASC", "Bulletin " + std::to_string(b) + "\r\nof the soak\r\n", T0 + 3600 * b);
    }
    t.put("KVNOTES.LST", list);
    t.put("BULLETIN.ASC", "MENU SCREEN\r\n\x01S");
    std::string marks;
    for (int u = 1; u <= OLD_RECORDS; ++u)
        marks += mark_record(is_caller(u) ? name_of(u / 3) : reader_name(u), T0 + u);
    t.put("KVNOTES.USR", marks);
}

// One call on node n: a few random things at the menu, then Q. Returns the
// second at which Q was typed through *quit_at.
DoorRun call(const View& v, int n, std::mt19937& rng, int* seq, std::vector<Sent>* sending, std::time_t* quit_at) {
    DoorRun r;
    r.sbbsnode = v.node(n);
    r.cwd = v.bbs();
    r.timeout_ms = 60000;
    r.steps.push_back({QUESTION, "Y"});
    const int actions = std::uniform_int_distribution<int>(1, 3)(rng);
    for (int i = 0; i < actions; ++i) {
        switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
        case 0:   // a bulletin by number
            r.steps.push_back({MENU, std::to_string(std::uniform_int_distribution<int>(1, 5)(rng)) + "\r"});
            break;
        case 1:   // the menu drawn again: messages that wait show now
            r.steps.push_back({MENU, "L"});
            break;
        default: {   // a message to another node
            int to = std::uniform_int_distribution<int>(1, NODES - 1)(rng);
            if (to >= n) ++to;
            char text[64];
            std::snprintf(text, sizeof text, "soak %02d-%05d to %02d", n, ++*seq, to);
            sending->push_back({n, to, text});
            r.steps.push_back({MENU, "\x10"});
            r.steps.push_back({NODE_PROMPT, node_keys(to)});
            r.steps.push_back({EDITOR, std::string(text) + "\r"});
            break;
        }
        }
    }
    Step quit{MENU, "Q"};
    quit.action = [quit_at] { *quit_at = std::time(nullptr); };
    r.steps.push_back(quit);
    r.hold_ms = -1;
    return r;
}

// A drain call: the menu is drawn once (showing what waits), then Q.
DoorRun drain(const View& v, int n, std::time_t* quit_at) {
    DoorRun r;
    r.sbbsnode = v.node(n);
    r.cwd = v.bbs();
    r.timeout_ms = 60000;
    Step quit{MENU, "Q"};
    quit.action = [quit_at] { *quit_at = std::time(nullptr); };
    r.steps = {{QUESTION, "Y"}, quit};
    r.hold_ms = -1;
    return r;
}

bool record(Totals& tot, int n, const Result& res, std::vector<Sent>& sending) {
    std::lock_guard<std::mutex> lock(tot.m);
    tot.calls++;
    tot.shown_on[n].push_back(res.err);
    const bool ok = !res.timed_out && res.unmet.empty() && res.status == 0 && res.out.empty();
    if (!ok) {
        tot.failed++;
        if (tot.first_failure.empty()) tot.first_failure = "node " + std::to_string(n) + ": " + describe(res);
    }
    // A message counts as sent once its dialogue got past the editor.
    for (auto& s : sending) tot.sent.push_back(s);
    sending.clear();
    return ok;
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

    Tree t({.nodes = NODES});
    std::vector<View> views(NODES + 1);
    const std::string leaf = t.root().substr(t.root().rfind('/'));
    for (int n = 1; n <= NODES; ++n) views[n].root = (!mirror.empty() && n % 2 == 0) ? mirror + leaf : t.root();
    lay(t, views);
    const std::string before = t.get("KVNOTES.USR");

    Totals tot;
    std::vector<std::time_t> quit_at(NODES + 1), ended_at(NODES + 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> callers;
    for (int n = 1; n <= NODES; ++n) {
        callers.emplace_back([&, n] {
            std::mt19937 rng(1000u + static_cast<unsigned>(n));
            int seq = 0;
            while (std::chrono::steady_clock::now() < deadline) {
                std::vector<Sent> sending;
                std::time_t q = 0;
                Result res = run(call(views[n], n, rng, &seq, &sending, &q));
                const bool ok = record(tot, n, res, sending);
                quit_at[n] = q;
                ended_at[n] = std::time(nullptr);
                if (!ok) break;
            }
        });
    }
    for (auto& c : callers) c.join();

    // Nobody sends any more: one more call on every node shows what waits.
    std::vector<DoorRun> drains;
    std::vector<std::time_t> drain_quit(NODES + 1);
    for (int n = 1; n <= NODES; ++n) drains.push_back(drain(views[n], n, &drain_quit[n]));
    std::vector<Result> drained = run_all(drains);
    for (int n = 1; n <= NODES; ++n) {
        std::vector<Sent> none;
        record(tot, n, drained[n - 1], none);
        quit_at[n] = drain_quit[n];
        ended_at[n] = std::time(nullptr);
    }

    // Every message shown exactly once, on the node it was sent to.
    size_t shown = 0, lost = 0, twice = 0;
    std::string problems;
    for (const Sent& s : tot.sent) {
        const size_t c = occurrences(tot.shown_on[s.to], s.text);
        if (c >= 1) shown++;
        if (c == 0) lost++;
        if (c > 1) twice++;
        if (c != 1 && problems.size() < 2000) problems += "  " + s.text + " shown " + std::to_string(c) + " times\n";
    }
    // Nothing waits and nothing stays announced.
    for (int n = 1; n <= NODES; ++n) {
        if (!read_file(node_msg_path(t, n)).empty()) problems += "  node " + std::to_string(n) + "'s message file is not empty\n";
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
                tot.calls - tot.failed, tot.calls - tot.failed, marks_ok, NODES, tot.sent.size(), shown, lost, twice);
    if (!problems.empty()) {
        std::printf("FAILED:\n%s", problems.c_str());
        return 1;
    }
    std::printf("nothing lost\n");
    return 0;
}
