// Shared set-up for the who's-online and send-message tests: an ANSI colour
// caller on node 1, NODE.DAB and USER\NAME.DAT as real files in a throwaway
// directory, and the runaway watchdog.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/context/context.h"
#include "kit/input/input.h"
#include "kit/multinode/multinode.h"
#include "kit/output/output.h"
#include "platform/platform.h"
#include "tests/fake/fake_platform.h"
#include "tests/support/exitstatus.h"
#include "tests/support/freshcall.h"
#include "tests/support/records.h"
#include "tests/support/text.h"
#include "tests/support/watchdog.h"

// Records are written with designated initializers; the fields left out are
// meant to be zero.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace dialoguetest {

// The users of NAME.DAT, by number from 1. A '%', a clipboard-writing
// escape sequence and Ctrl-A codes in names show that names are text, never
// formats or codes: their control bytes are dropped, CP437 letters stay.
inline const std::string kCodedName = "\x1b]52;c;SGk=\aCY\x01LAN\x01S\x7f\x82";
inline const std::string kCodedNameShown = "]52;c;SGk=CYLANS\x82";
inline const std::vector<std::string> kUsers = {
    "ALICE", "BOB", "CAROL", "100% %s DAVE", kCodedName, std::string(25, 'Z'),
};

// Attribute changes as an ANSI colour terminal receives them.
inline const std::string kToWhite = "\x1b[1m";               // 7 -> 0x0F
inline const std::string kToGreen = "\x1b[0m\x1b[32m";       // 0x0F or 0x0A -> 0x02
inline const std::string kToBrightGreen = "\x1b[1m";         // 0x02 -> 0x0A
inline const std::string kToBlinkRed = "\x1b[5m\x1b[1m\x1b[31m";   // 0x02 -> 0x8C

// The status line's start from attribute 7, and the user part with its blank.
inline std::string prefix(int n) {
    char b[32];
    std::snprintf(b, sizeof b, "Node %2d: ", n);
    return kToWhite + b + kToGreen;
}
inline std::string user(const std::string& name) { return kToBrightGreen + name + kToGreen + " "; }

using support::contains;
using support::count;
using support::endswith;

// The node numbers of the status lines in out, in order.
inline std::vector<int> listed(const std::string& out) {
    std::vector<int> nodes;
    for (size_t at = out.find("Node "); at != std::string::npos; at = out.find("Node ", at + 1)) {
        int n = 0;
        if (std::sscanf(out.c_str() + at, "Node %d: ", &n) == 1 && out.compare(at + 7, 2, ": ") == 0)
            nodes.push_back(n);
    }
    return nodes;
}

class DialogueTest : public ::testing::Test {
protected:
    void SetUp() override { prepare(); }
    void TearDown() override {
        closenodes();
        fake::st.on_idle = nullptr;
        support::freshcall();
    }

    // Fresh fake and context on this directory (also for table cases).
    void prepare() {
        closenodes();
        support::startcall({TERM_ANSI | TERM_COLOR, 24, 10, 65535});
        ctx.inactivity_warning = 65535;
        ctx.inactivity_timeout = 65535;
        ctx.node_number = 1;
        ctx.name_record_len = 25;
        std::snprintf(ctx.caller_name, sizeof ctx.caller_name, "ALICE");
        std::snprintf(ctx.data_dir, sizeof ctx.data_dir, "%s", tmp.path.c_str());
        std::snprintf(ctx.control_dir, sizeof ctx.control_dir, "%s", tmp.path.c_str());
        support::watchdog();
        names(kUsers);
        // Table cases share the directory: each starts with no message waiting.
        std::filesystem::remove_all(tmp.path + "MSGS");
        std::filesystem::create_directories(tmp.path + "MSGS");
    }

    void names(const std::vector<std::string>& list) { tmp.write("USER/NAME.DAT", support::namefile(list)); }

    // Writes NODE.DAB with these records (node 1 first) and opens it; the
    // node count is the number of records unless given.
    void nodes(const std::vector<NodeRecord>& records, int count = -1) {
        closenodes();
        tmp.write("NODE.DAB", support::nodefile(records));
        ctx.node_file = plat_open((tmp.path + "NODE.DAB").c_str(), PLAT_READWRITE, PLAT_DENY_NONE, nullptr);
        ASSERT_GE(ctx.node_file, 0);
        ctx.node_count = static_cast<uint8_t>(count < 0 ? records.size() : count);
    }

    // Another node changes its record.
    void setnode(uint8_t n, const NodeRecord& r) {
        const std::string b = support::recordbytes(r);
        ASSERT_EQ(plat_write_at(ctx.node_file, (n - 1u) * NODE_RECORD_SIZE, b.data(), b.size()), NODE_RECORD_SIZE);
    }

    NodeRecord record(uint8_t n) {
        NodeRecord r{};
        EXPECT_TRUE(readnode(n, &r, false));
        return r;
    }

    // What waits in a node's message file; "" when there is none.
    std::string nodemsgs(int n) {
        char name[32];
        std::snprintf(name, sizeof name, "MSGS/N%03d.MSG", n);
        return tmp.exists(name) ? tmp.read(name) : std::string();
    }

    void closenodes() {
        if (ctx.node_file >= 0) plat_close(ctx.node_file);
        ctx.node_file = -1;
    }

    fake::TempDir tmp;
};

}  // namespace dialoguetest
