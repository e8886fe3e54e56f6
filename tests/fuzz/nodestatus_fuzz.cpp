// The node status line over any 15-byte record, and the who's-online list
// over any NODE.DAB, with any NAME.DAT, caller level and program names.
//
// Input: security level, a flags byte (1 names 30 wide, 2 ANSI, 4 colour,
// 8 list this node too), this node's number, the node count (low 4 bits),
// the sysop and chat partner names and the program names (one per line)
// each as a length byte and bytes, NAME.DAT as a 16-bit length and bytes,
// then NODE.DAB to the end; its first 15 bytes are also the record shown.
#include <cstring>
#include <vector>

#include "kit/multinode/multinode.h"
#include "kit/output/output.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Splits lines into names the way the context holds them.
struct Names {
    std::vector<std::string> text;
    std::vector<char*> table;
    explicit Names(const std::string& lines) {
        size_t at = 0;
        while (at < lines.size()) {
            size_t end = lines.find('\n', at);
            if (end == std::string::npos) end = lines.size();
            text.push_back(lines.substr(at, end - at));
            at = end + 1;
        }
        for (std::string& t : text) table.push_back(t.data());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    fuzz::fresh();
    const fake::TempDir& d = fuzz::dir();
    ctx.security_level = static_cast<int8_t>(in.u8());
    const uint8_t flags = in.u8();
    ctx.name_record_len = (flags & 1) ? 30 : 25;
    ctx.term_flags = static_cast<uint8_t>(((flags & 2) ? TERM_ANSI : 0) | ((flags & 4) ? TERM_COLOR : 0));
    ctx.node_number = in.u8();
    ctx.node_count = static_cast<uint8_t>(in.u8() & 0x0F);
    std::snprintf(ctx.sysop_name, sizeof ctx.sysop_name, "%s", in.blob8().c_str());
    std::snprintf(ctx.chat_partner_name, sizeof ctx.chat_partner_name, "%s", in.blob8().c_str());
    Names programs(in.blob8());
    ctx.program_names = programs.table.empty() ? nullptr : programs.table.data();
    ctx.program_count = static_cast<uint16_t>(programs.table.size());
    const std::string names = in.blob16();
    std::string nodes = in.rest();

    std::snprintf(ctx.data_dir, sizeof ctx.data_dir, "%s", d.path.c_str());
    std::snprintf(ctx.control_dir, sizeof ctx.control_dir, "%s", d.path.c_str());
    d.write("USER/NAME.DAT", names);
    d.write("NODE.DAB", nodes);
    ctx.node_file = plat_open((d.path + "NODE.DAB").c_str(), PLAT_READWRITE, PLAT_DENY_NONE, nullptr);
    FUZZ_CHECK(ctx.node_file >= 0);

    uint8_t first[NODE_RECORD_SIZE] = {};
    std::memcpy(first, nodes.data(), nodes.size() < sizeof first ? nodes.size() : sizeof first);
    const int status = support::exitstatus([&] {
        shownode(ctx.node_number, unpacknode(first));
        // One status line per node, ended by CR LF.
        FUZZ_CHECK(fake::st.out.size() >= 2 && fake::st.out.compare(fake::st.out.size() - 2, 2, "\r\n") == 0);
        const uint16_t listed = listnodes(flags & 8);
        FUZZ_CHECK(listed <= ctx.node_count);
    });
    // Pauses on a full screen wait for keys nobody types: the call ends.
    FUZZ_CHECK(status == -1 || status == 0);
    // Showing the nodes never writes their file.
    FUZZ_CHECK(d.read("NODE.DAB") == nodes);
    ctx.program_names = nullptr;
    ctx.program_count = 0;
    fuzz::finish();
    return 0;
}
