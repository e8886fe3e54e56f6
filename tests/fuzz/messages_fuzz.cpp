// The node and user message files over any content, delivered by the node
// sync as the door does (a Ctrl-A S inside a message runs it again), with
// any flags in this node's record.
//
// Input: a flags byte (1 deliver through syncnode, else read both files
// directly; 2 ANSI; 4 no user message file; 8 no node message file), this
// node's record as 15 bytes, the node message file as a 16-bit length and
// bytes, then the user message file to the end.
#include <cstring>
#include <filesystem>

#include "kit/multinode/multinode.h"
#include "kit/output/output.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr const char* NODE_MSGS = "MSGS/N001.MSG";
constexpr const char* USER_MSGS = "MSGS/0007.MSG";

void place(const char* name, bool present, const std::string& bytes) {
    const fake::TempDir& d = fuzz::dir();
    std::error_code ec;
    std::filesystem::remove(d.path + name, ec);
    if (present) d.write(name, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    fuzz::fresh();
    const fake::TempDir& d = fuzz::dir();
    const uint8_t flags = in.u8();
    std::string record = in.take(NODE_RECORD_SIZE);
    record.resize(NODE_RECORD_SIZE, '\0');
    const std::string nodemsg = in.blob16();
    const std::string usermsg = in.rest();

    ctx.term_flags = (flags & 2) ? (TERM_ANSI | TERM_COLOR) : 0;
    ctx.node_number = 1;
    ctx.node_count = 2;
    ctx.caller_number = 7;
    ctx.security_level = 10;
    ctx.name_record_len = 25;
    std::snprintf(ctx.data_dir, sizeof ctx.data_dir, "%s", d.path.c_str());
    std::snprintf(ctx.control_dir, sizeof ctx.control_dir, "%s", d.path.c_str());
    d.write("NODE.DAB", record + std::string(NODE_RECORD_SIZE, '\0'));
    ctx.node_file = plat_open((d.path + "NODE.DAB").c_str(), PLAT_READWRITE, PLAT_DENY_NONE, nullptr);
    FUZZ_CHECK(ctx.node_file >= 0);
    place(NODE_MSGS, !(flags & 8), nodemsg);
    place(USER_MSGS, !(flags & 4), usermsg);

    nodesync_hook = syncnode;
    const int status = support::exitstatus([&] {
        if (flags & 1) {
            syncnode();
        } else {
            readnodemsgs();
            readusermsgs(ctx.caller_number);
        }
    });
    nodesync_hook = nullptr;
    // The host's exit request and a hang-up end the call with 0.
    FUZZ_CHECK(status == -1 || status == 0);
    if (status == -1 && !(flags & 1)) {
        // The node's file was read and emptied, and its bit is clear.
        if (d.exists(NODE_MSGS) && nodemsg.size() <= MESSAGE_FILE_MAX) FUZZ_CHECK(d.read(NODE_MSGS).empty());
        NodeRecord r{};
        FUZZ_CHECK(readnode(1, &r, false));
        FUZZ_CHECK(!(r.flags & NF_NODE_MSG));
    }
    fuzz::finish();
    return 0;
}
