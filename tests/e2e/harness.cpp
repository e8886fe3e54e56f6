/*
 * Builds a throwaway BBS directory tree, starts a program in it as a child process and plays a
 * caller by typing keys when expected text appears. A Tree lays out the host and node files first,
 * run_for points a DoorRun at one of its nodes, and run turns that into a Result. Inside run a
 * single poll loop feeds standard input, collects both output streams and watches for the child's
 * end, so neither side can block the other. The remaining helpers encode and decode the binary
 * records and turn captured bytes into test verdicts. The Tree must outlive its runs, because its
 * destructor deletes the directory.
 */
#include "tests/e2e/harness.h"
#include "tests/support/spawn.h"
#include "tests/support/xtrn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string ERASE12 = [] {
    std::string s;
    for (int i = 0; i < 12; ++i) s += "\b \b";
    return s;
}();

// ---- Files -------------------------------------------------------------------

void write_file(const std::string& path, std::string_view bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A file that can't be opened gives the same empty string as an empty file; file_exists tells
    // the two apart.
    if (!f) return {};
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool file_exists(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

namespace {

void set_mtime(const std::string& path, time_t mtime) {
    // The first entry is the access time, the second the modification time; both get whole
    // seconds.
    struct timeval tv[2] = {{mtime, 0}, {mtime, 0}};
    if (utimes(path.c_str(), tv) != 0) throw std::runtime_error("utimes " + path);
}

}  // namespace

// ---- Drop file and read marks -----------------------------------------------

std::string xtrn_text(const DropFile& d) {
    support::Xtrn x;
    x.name = d.name;
    x.control_dir = d.control_dir;
    x.data_dir = d.data_dir;
    x.node_count = d.node_count;
    x.node_number = d.node_number;
    x.seconds_left = d.seconds_left;
    x.ansi = d.ansi;
    x.rows = d.rows;
    x.level = d.level;
    x.user = d.user;
    x.com_port = d.com_port;
    x.carrier = d.carrier_ptr;
    x.programs = d.programs;
    x.exemptions = d.exemptions;
    x.restrictions = d.restrictions;
    const std::string text = support::xtrntext(x);
    if (text.empty()) throw std::runtime_error("no drop-file layout in " KV_SOURCE_DIR "/scripts");
    return text;
}

std::string mark_record(std::string_view name, int64_t time) {
    // A record is 29 bytes: 25 for the name, filled up with zeros, then 4 for the time. A name of
    // 25 bytes or more fills its field and has no closing zero.
    std::string r(29, '\0');
    std::memcpy(r.data(), name.data(), std::min<size_t>(name.size(), 25));
    uint32_t t = static_cast<uint32_t>(time);
    // Lowest byte first, whatever the machine's own order: 1700000000 is 0x6553F100 and is stored
    // as 00 F1 53 65. The cast above keeps just the low 32 bits of the time.
    for (int i = 0; i < 4; ++i) r[25 + i] = static_cast<char>((t >> (8 * i)) & 0xFF);
    return r;
}

std::optional<Mark> mark_at(std::string_view file, int n) {
    // Record 7 starts at 6 * 29 = 174, so the file needs at least 203 bytes. For n below 1 this
    // offset is meaningless, and the next line returns before it is used.
    size_t off = static_cast<size_t>(n - 1) * 29;
    if (n < 1 || file.size() < off + 29) return std::nullopt;
    std::string_view rec = file.substr(off, 29);
    Mark m;
    // With no zero in the record find gives npos, and a zero found past byte 25 belongs to the
    // time; the minimum limits the name to its field in both cases.
    m.name = std::string(rec.substr(0, std::min<size_t>(rec.find('\0'), 25)));
    uint32_t t = 0;
    // The step through uint8_t matters: where char is signed, a byte such as 0xF1 would otherwise
    // extend its sign and set all the higher bits.
    for (int i = 0; i < 4; ++i) t |= static_cast<uint32_t>(static_cast<uint8_t>(rec[25 + i])) << (8 * i);
    m.time = t;
    return m;
}

// ---- Tree --------------------------------------------------------------------

Tree::Tree(TreeOptions options) : options_(options) {
    // KV_TEST_TMPDIR puts the trees elsewhere, e.g. on a network file system.
    const char* parent = std::getenv("KV_TEST_TMPDIR");
    std::string tmpl = std::string(parent && *parent ? parent : "/tmp") + "/kve2e.XXXXXX";
    // mkdtemp replaces the six X characters in the string's own buffer, so tmpl holds the real
    // directory name afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    root_ = tmpl;
    bbs_ = root_ + "/BBS";
    fs::create_directories(bbs_);
    for (int n = 1; n <= options_.nodes; ++n) fs::create_directories(node(n));
    const bool lc = options_.lower_case_host;
    // The host's node records: all nodes waiting for a call.
    write_file(root_ + (lc ? "/ctrl/node.dab" : "/CTRL/NODE.DAB"), std::string(15 * 4, '\0'));
    write_names({"Test Caller", "Other Caller"});
    fs::create_directories(root_ + (lc ? "/data/msgs" : "/DATA/MSGS"));
}

Tree::~Tree() {
    // The error_code form reports failure without a filesystem exception, which must not leave a
    // destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
}

std::string Tree::node(int n) const { return root_ + "/node" + std::to_string(n) + "/"; }
std::string Tree::ctrl() const { return root_ + "/CTRL/"; }
std::string Tree::data() const { return root_ + "/DATA/"; }

void Tree::write_xtrn(const DropFile& d, int n) const {
    // Works on a copy, so one DropFile with empty directories can serve several trees and gets
    // each tree's own paths.
    DropFile full = d;
    if (full.control_dir.empty()) full.control_dir = ctrl();
    if (full.data_dir.empty()) full.data_dir = data();
    write_file(node(n) + "XTRN.DAT", xtrn_text(full));
}

void Tree::write_names(const std::vector<std::string>& names) const {
    const size_t w = static_cast<size_t>(options_.name_width);
    std::string img;
    for (const auto& name : names) {
        std::string field = name.substr(0, w);
        // Short names are padded with 0x03 and long ones cut, so every record has the same length:
        // width 25 plus CR LF makes 27 bytes, and record n starts at (n - 1) * 27.
        field.resize(w, '\x03');
        img += field + "\r\n";
    }
    write_file(root_ + (options_.lower_case_host ? "/data/user/name.dat" : "/DATA/USER/NAME.DAT"), img);
}

void Tree::put(const std::string& name, std::string_view bytes, time_t mtime) const {
    write_file(bbs_ + "/" + name, bytes);
    if (mtime) set_mtime(bbs_ + "/" + name, mtime);
}

void Tree::settime(const std::string& name, time_t mtime) const { set_mtime(bbs_ + "/" + name, mtime); }
std::string Tree::get(const std::string& name) const { return read_file(bbs_ + "/" + name); }
bool Tree::exists(const std::string& name) const { return file_exists(bbs_ + "/" + name); }
void Tree::remove(const std::string& name) const { fs::remove(bbs_ + "/" + name); }

DoorRun run_for(const Tree& t, int n) {
    DoorRun r;
    r.sbbsnode = t.node(n);
    r.cwd = t.bbs();
    return r;
}

// ---- Running the door ----------------------------------------------------------

namespace {

struct Pipe {
    int rd = -1, wr = -1;
};

void closefd(int& fd) {
    if (fd >= 0) close(fd);
    // The -1 marks the descriptor as closed. It makes a second call harmless, and the loop in run
    // tests for it.
    fd = -1;
}

int ms_until(Clock::time_point t) {
    auto d = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    // A time already past gives 0, since poll would take a negative timeout as waiting without
    // limit.
    return d < 0 ? 0 : static_cast<int>(d);
}

struct Chunk {
    Clock::time_point at;
    std::string bytes;
};

}  // namespace

Result run(const DoorRun& r) {
    // Writing to a child that has closed its input would otherwise kill the test process; ignored,
    // the signal becomes a failed write that the loop handles. A static initializer runs once even
    // when run_all enters here from several threads.
    static const bool sigpipe_ignored = [] {
        signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)sigpipe_ignored;

    support::SpawnSpec plan;
    plan.argv = {r.program.empty() ? std::string(KVNOTES_BIN) : r.program};
    plan.argv.insert(plan.argv.end(), r.args.begin(), r.args.end());
    plan.cwd = r.cwd.empty() ? std::string(".") : r.cwd;
    // A run's own value replaces the inherited one; another program finds
    // the door on its PATH.
    plan.unset = {"SBBSNODE"};
    bool own_path = false;
    // A PATH given by the run itself wins; the door's directory is put in front of the inherited
    // one only when there is none.
    for (const auto& v : r.env) own_path = own_path || v.compare(0, 5, "PATH=") == 0;
    const char* path = std::getenv("PATH");
    if (!r.program.empty() && !own_path && path) {
        const std::string bin = KVNOTES_BIN;
        plan.env.push_back("PATH=" + bin.substr(0, bin.rfind('/')) + ":" + path);
    }
    if (r.sbbsnode) plan.env.push_back("SBBSNODE=" + *r.sbbsnode);
    plan.env.insert(plan.env.end(), r.env.begin(), r.env.end());

    const auto start = Clock::now();
    const support::Child child = support::spawn(plan);
    if (child.pid < 0) throw std::runtime_error("fork");
    const pid_t pid = child.pid;
    Pipe in{-1, child.in}, out{child.out, -1}, err{child.err, -1};
    // A blocking write could stall on a full pipe while the child waits for its own output to be
    // read, and then neither would move.
    fcntl(in.wr, F_SETFL, O_NONBLOCK);

    Result res;
    const auto deadline = start + std::chrono::milliseconds(r.timeout_ms);
    size_t step = 0;
    size_t search_from = 0;
    std::deque<Chunk> pending;
    std::optional<Clock::time_point> close_at;
    bool exited = false;
    int wstatus = 0;

    auto queue_step = [&](const Step& s) {
        auto at = Clock::now() + std::chrono::milliseconds(s.delay_ms);
        if (r.one_at_a_time) {
            // With a delay of 100 ms and a gap of 15, the keys "AB" fall due 100 and 115 ms after
            // the text was seen.
            for (char c : s.keys) {
                pending.push_back({at, std::string(1, c)});
                at += std::chrono::milliseconds(r.key_gap_ms);
            }
        } else if (!s.keys.empty() || s.delay_ms > 0) {
            pending.push_back({at, s.keys});   // an empty chunk only holds input open
        }
    };
    auto advance = [&] {
        // One read can bring the text of several steps, so this goes on until a text is missing.
        // Moving search_from past each match keeps a repeated prompt from satisfying two steps at
        // once.
        while (step < r.steps.size()) {
            const Step& s = r.steps[step];
            const std::string& screen = r.screen_on_stdout ? res.out : res.err;
            size_t at = screen.find(s.wait_for, search_from);
            if (at == std::string::npos) return;
            search_from = at + s.wait_for.size();
            // The action runs on this thread before the keys are queued, so the step's delay
            // counts from its end and no output is read meanwhile.
            if (s.action) s.action();
            queue_step(s);
            ++step;
        }
    };

    // The child's exit alone doesn't end the loop: output may still sit in the pipes, so both must
    // reach their end as well.
    while (out.rd >= 0 || err.rd >= 0 || !exited) {
        advance();
        // The hold time starts once, when the last step is met and its keys are written. A
        // negative hold_ms never sets it, and input then stays open until the child ends.
        if (step == r.steps.size() && pending.empty() && in.wr >= 0 && !close_at && r.hold_ms >= 0)
            close_at = Clock::now() + std::chrono::milliseconds(r.hold_ms);
        if (close_at && Clock::now() >= *close_at) closefd(in.wr);

        if (!exited) {
            // Once this returns the pid the child is reaped and the number may be reused; the
            // exited flag prevents any later wait or kill on it.
            pid_t w = waitpid(pid, &wstatus, WNOHANG);
            if (w == pid) {
                exited = true;
                closefd(in.wr);
            }
        }
        if (Clock::now() >= deadline && !exited) {
            res.timed_out = true;
            kill(pid, SIGKILL);
            // SIGKILL can't be caught, so this blocking wait collects the status, which later
            // shows up as Result::signal.
            waitpid(pid, &wstatus, 0);
            exited = true;
            closefd(in.wr);
        }

        // No descriptor signals the child's exit, so the wait is capped at 20 ms to get back to
        // waitpid; the cases below only shorten it.
        int wait_ms = std::min(ms_until(deadline), 20);
        if (close_at) wait_ms = std::min(wait_ms, ms_until(*close_at));
        pollfd pfd[3];
        int nfds = 0;
        int idx_out = -1, idx_err = -1, idx_in = -1;
        if (out.rd >= 0) { idx_out = nfds; pfd[nfds++] = {out.rd, POLLIN, 0}; }
        if (err.rd >= 0) { idx_err = nfds; pfd[nfds++] = {err.rd, POLLIN, 0}; }
        if (in.wr >= 0 && !pending.empty()) {
            // Input is polled only when a chunk is due. An empty pipe is always writable, so
            // asking earlier would make poll return at once and the loop spin.
            if (pending.front().at <= Clock::now()) {
                idx_in = nfds;
                pfd[nfds++] = {in.wr, POLLOUT, 0};
            } else {
                wait_ms = std::min(wait_ms, ms_until(pending.front().at));
            }
        }
        // Both outputs can be closed while the child still runs; sleeping at least 1 ms then
        // avoids a busy loop until it exits or times out.
        if (nfds == 0) {
            if (exited) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(std::max(wait_ms, 1)));
            continue;
        }
        int pr = poll(pfd, static_cast<nfds_t>(nfds), wait_ms);
        if (pr < 0 && errno != EINTR) throw std::runtime_error("poll");
        if (pr <= 0) continue;

        char buf[65536];
        auto drain = [&](int idx, int& fd, std::string& into) {
            // A hang-up is read too, as bytes may remain in the pipe; only a read of 0 or a real
            // error closes it.
            if (idx < 0 || !(pfd[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0)
                into.append(buf, static_cast<size_t>(n));
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                closefd(fd);
        };
        drain(idx_out, out.rd, res.out);
        drain(idx_err, err.rd, res.err);
        if (idx_in >= 0 && (pfd[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
            Chunk& c = pending.front();
            ssize_t n = c.bytes.empty() ? 0 : write(in.wr, c.bytes.data(), c.bytes.size());
            if (c.bytes.empty()) {
                pending.pop_front();
            } else if (n > 0) {
                // A write may take only part of the chunk; the rest stays at the front and goes
                // out in a later round, so the key order holds.
                c.bytes.erase(0, static_cast<size_t>(n));
                if (c.bytes.empty()) pending.pop_front();
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                pending.clear();   // the door is gone
                closefd(in.wr);
            }
        }
    }
    closefd(in.wr);
    closefd(out.rd);
    closefd(err.rd);

    res.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (WIFEXITED(wstatus)) res.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) res.signal = WTERMSIG(wstatus);
    // Steps are met strictly in order, so the first one not reached names the text that never
    // came.
    if (step < r.steps.size()) res.unmet = r.steps[step].wait_for;
    return res;
}

std::vector<Result> run_all(const std::vector<DoorRun>& runs) {
    // The vector has its full size before any thread starts. Each thread writes only its own slot,
    // which needs no lock and keeps results in the order of runs.
    std::vector<Result> results(runs.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < runs.size(); ++i)
        threads.emplace_back([&, i] { results[i] = run(runs[i]); });
    for (auto& t : threads) t.join();
    return results;
}

// ---- Looking at output -----------------------------------------------------------

std::string plain(std::string_view s) {
    std::string o;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
            // Skips parameter and intermediate bytes up to the final byte, which the loop's own
            // ++i then passes: "\x1b[31mHi" gives "Hi". A sequence cut off by the end of the text
            // is dropped.
            size_t j = i + 2;
            while (j < s.size() && static_cast<uint8_t>(s[j]) >= 0x20 && static_cast<uint8_t>(s[j]) <= 0x3F) ++j;
            while (j < s.size() && static_cast<uint8_t>(s[j]) >= 0x20 && static_cast<uint8_t>(s[j]) <= 0x2F) ++j;
            i = j;   // the final byte
            continue;
        }
        o += s[i];
    }
    return o;
}

std::string show(std::string_view s) {
    std::string o;
    char b[8];
    // Taking the bytes as unsigned keeps 0xFF as \xff; a negative char would print with eight hex
    // digits and overrun the range tests.
    for (unsigned char c : s) {
        switch (c) {
        case '\r': o += "\\r"; break;
        case '\n': o += "\\n"; break;
        case '\a': o += "\\a"; break;
        case '\b': o += "\\b"; break;
        case 0x1b: o += "\\e"; break;
        case '\\': o += "\\\\"; break;
        default:
            if (c < 0x20 || c >= 0x7f) {
                std::snprintf(b, sizeof b, "\\x%02x", c);
                o += b;
            } else {
                o += static_cast<char>(c);
            }
        }
    }
    return o;
}

size_t count(std::string_view hay, std::string_view needle) {
    size_t n = 0;
    // Matches don't overlap: "aa" counts twice in "aaaa". The needle must not be empty, because
    // the search advances by its length.
    for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + needle.size())) ++n;
    return n;
}

::testing::AssertionResult in_order(std::string_view hay, std::initializer_list<std::string_view> needles) {
    size_t from = 0;
    int i = 0;
    for (auto n : needles) {
        size_t at = hay.find(n, from);
        if (at == std::string_view::npos) {
            auto f = ::testing::AssertionFailure() << "piece " << i << " \"" << show(n) << "\" not found";
            if (i > 0) f << " after offset " << from;
            f << " in \"" << show(hay) << "\"";
            return f;
        }
        // The next search starts behind this match, so the same needle listed twice needs two
        // separate occurrences.
        from = at + n.size();
        ++i;
    }
    return ::testing::AssertionSuccess();
}

std::string describe(const Result& r) {
    std::ostringstream o;
    o << "status " << r.status;
    if (r.signal) o << ", signal " << r.signal;
    if (r.timed_out) o << ", TIMED OUT";
    if (!r.unmet.empty()) o << ", never saw \"" << show(r.unmet) << "\"";
    o << ", " << r.seconds << " s\n  stdout: \"" << show(r.out) << "\"\n  stderr: \"" << show(r.err) << "\"";
    return o.str();
}

::testing::AssertionResult ended_ok(const Result& r) {
    // An unmet step fails the run even with status 0, which catches a door that ended early
    // without showing an expected prompt.
    if (r.timed_out || r.status != 0 || r.signal || !r.unmet.empty())
        return ::testing::AssertionFailure() << describe(r);
    return ::testing::AssertionSuccess();
}

}  // namespace e2e
