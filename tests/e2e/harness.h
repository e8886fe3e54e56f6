// Runs the real door in throwaway BBS trees: lays out the node directory,
// the host's control and data files and the door's bulletin directory,
// starts the binary with a key script on its standard input and captures
// both output streams and the exit status.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

// What the host writes into XTRN.DAT for one call.
struct DropFile {
    std::string name = "Test Caller";
    uint16_t user = 7;
    std::string ansi = "Y";          // line 10: Y colour, M mono, anything else plain
    int rows = 24;
    int level = 50;
    long seconds_left = 3600;
    int com_port = 0;
    std::string exemptions;
    std::string restrictions;
    std::vector<std::string> programs;
    int node_count = 4;
    int node_number = 1;
    std::string control_dir;         // empty: the tree's CTRL directory
    std::string data_dir;            // empty: the tree's DATA directory
    long carrier_ptr = 0;
};

// The XTRN.DAT text (CR LF line ends, as the host writes it).
std::string xtrn_text(const DropFile& d);

// One ReadMarkRecord of KVNOTES.USR.
std::string mark_record(std::string_view name, int64_t time);
struct Mark {
    std::string name;   // up to the first zero, at most 25 bytes
    int64_t time;   // the 4 bytes unsigned, as the door reads them
};
// Record n (from 1) of a KVNOTES.USR image; nullopt beyond its end.
std::optional<Mark> mark_at(std::string_view file, int n);

struct TreeOptions {
    int nodes = 1;
    bool lower_case_host = false;    // ctrl/node.dab and data/user/name.dat
    int name_width = 25;             // NAME.DAT record width, 25 or 30
};

// /tmp/kve2e.XXXXXX/ with node1/ .. nodeN/, CTRL/NODE.DAB, DATA/USER/NAME.DAT
// and BBS/, the door's working directory. Removed again on destruction.
class Tree {
public:
    explicit Tree(TreeOptions options = {});
    ~Tree();
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    const std::string& root() const { return root_; }
    // The door's working directory (no trailing separator).
    const std::string& bbs() const { return bbs_; }
    // Node directory n with its trailing separator.
    std::string node(int n = 1) const;
    std::string ctrl() const;   // with trailing separator
    std::string data() const;   // with trailing separator

    void write_xtrn(const DropFile& d, int node = 1) const;
    void write_names(const std::vector<std::string>& names) const;

    // Files of the door's working directory. mtime 0 leaves the time alone.
    void put(const std::string& name, std::string_view bytes, time_t mtime = 0) const;
    void settime(const std::string& name, time_t mtime) const;
    std::string get(const std::string& name) const;
    bool exists(const std::string& name) const;
    void remove(const std::string& name) const;

private:
    std::string root_, bbs_;
    TreeOptions options_;
};

// Any path: write, read, test.
void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

// A piece of the key script: once the door's output holds `wait_for`
// (searched from where the previous step's text was found), `keys` are
// written to its standard input.
struct Step {
    std::string wait_for;
    std::string keys;
    int delay_ms = 0;   // pause between seeing the text and typing
    // Runs once the text is seen, before the keys go: another node acting
    // while the door waits.
    std::function<void()> action = nullptr;
};

struct DoorRun {
    std::vector<std::string> args;
    // SBBSNODE; nullopt leaves it unset. Tree::run_for fills it in.
    std::optional<std::string> sbbsnode;
    std::string cwd;
    // More environment ("NAME=value"), e.g. a preloaded clock.
    std::vector<std::string> env;
    std::vector<Step> steps;
    bool one_at_a_time = false;      // write the keys of a step byte by byte
    int key_gap_ms = 15;
    // How long standard input stays open after the last step; -1 until the
    // door ends by itself.
    int hold_ms = 0;
    int timeout_ms = 8000;
    // The steps watch standard output instead of standard error: a host
    // that wires the caller to standard input and output.
    bool screen_on_stdout = false;
    // Started instead of the door (a host's wrapper), with the door's
    // directory first in PATH so that it finds `kvnotes`.
    std::string program;
};

struct Result {
    std::string out;                 // standard output
    std::string err;                 // standard error: the door output
    int status = -1;                 // exit status; -1 when killed by a signal
    int signal = 0;
    bool timed_out = false;
    std::string unmet;               // first wait_for never seen, if any
    double seconds = 0;
};

// Describes a result for failure messages.
std::string describe(const Result& r);

Result run(const DoorRun& r);
// Starts every run at once and waits for all.
std::vector<Result> run_all(const std::vector<DoorRun>& runs);

// A run of the door on node n of the tree, SBBSNODE naming that node.
DoorRun run_for(const Tree& t, int node = 1);

// ---- Looking at output -----------------------------------------------------

// The bytes with ANSI control sequences removed.
std::string plain(std::string_view s);
// C-style escapes for messages.
std::string show(std::string_view s);
size_t count(std::string_view hay, std::string_view needle);
// Every needle, each after the end of the one before.
::testing::AssertionResult in_order(std::string_view hay, std::initializer_list<std::string_view> needles);
// Standard success of a door run: ended by itself, status 0.
::testing::AssertionResult ended_ok(const Result& r);

// Twelve erase steps "\b \b": what takes the pause prompt away after a key.
extern const std::string ERASE12;

}  // namespace e2e
