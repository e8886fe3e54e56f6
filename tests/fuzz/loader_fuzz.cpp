// The drop-file loader over any XTRN.DAT and INTRSBBS.DAT: it either fills
// the context with terminated fields and an open NODE.DAB, or ends with
// status 1.
//
// Input: a flags byte (1 hand-over file present, 2 NODE.DAB missing,
// 4 NAME.DAT missing, 8 a node directory of nearly the full 127
// characters), INTRSBBS.DAT as a 16-bit length and bytes, NAME.DAT
// likewise, then XTRN.DAT to the end.
#include <cstring>
#include <filesystem>

#include "kit/context/context.h"
#include "kit/host/host.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

template <size_t N>
bool terminatedfield(const char (&field)[N]) {
    return fuzz::terminated(field, N);
}

void place(const std::string& name, bool present, const std::string& bytes) {
    const fake::TempDir& d = fuzz::dir();
    if (present) {
        d.write(name, bytes);
    } else {
        std::error_code ec;
        std::filesystem::remove(d.path + name, ec);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    const uint8_t flags = in.u8();
    const std::string handover = in.blob16();
    const std::string names = in.blob16();
    const std::string drop = in.rest();

    fuzz::fresh();
    const fake::TempDir& d = fuzz::dir();
    // A long node directory leaves no room for the directories joined to it.
    std::string node;
    if ((flags & 8) && d.path.size() < sizeof ctx.node_dir - 8)
        node = std::string(sizeof ctx.node_dir - 2 - d.path.size(), 'n') + "/";
    place(node + "XTRN.DAT", true, drop);
    place(node + "INTRSBBS.DAT", flags & 1, handover);
    // Where the standard drop file points: .\CTRL\ and .\DATA\.
    place(node + "CTRL/NODE.DAB", !(flags & 2), std::string(60, '\0'));
    place(node + "DATA/USER/NAME.DAT", !(flags & 4), names);
    std::snprintf(ctx.node_dir, sizeof ctx.node_dir, "%s", (d.path + node).c_str());
    // Keys for the pauses an error message on a tiny screen may hold.
    fake::type(std::string(8, ' '));

    const int status = support::exitstatus(loaddropfile);
    if (status < 0) {
        FUZZ_CHECK(ctx.node_file >= 0);
        FUZZ_CHECK(ctx.name_record_len == 25 || ctx.name_record_len == 30);
        FUZZ_CHECK(!d.exists(node + "INTRSBBS.DAT"));
        FUZZ_CHECK(terminatedfield(ctx.caller_name) && terminatedfield(ctx.sysop_name));
        FUZZ_CHECK(terminatedfield(ctx.chat_partner_name));
        FUZZ_CHECK(terminatedfield(ctx.control_dir) && terminatedfield(ctx.data_dir));
        FUZZ_CHECK(terminatedfield(ctx.exemption_flags) && terminatedfield(ctx.restriction_flags));
        const DropFileExtra& x = ctx.extra;
        FUZZ_CHECK(terminatedfield(x.system_name) && terminatedfield(x.birth_date) && terminatedfield(x.phone));
        for (const auto& f : x.modem_strings) FUZZ_CHECK(terminatedfield(f));
        FUZZ_CHECK(terminatedfield(x.main_flags) && terminatedfield(x.transfer_flags) && terminatedfield(x.address));
        FUZZ_CHECK(terminatedfield(x.location) && terminatedfield(x.postal_code) && terminatedfield(x.flags3));
        FUZZ_CHECK(terminatedfield(x.flags4) && terminatedfield(x.real_name));
        FUZZ_CHECK(ctx.program_count == 0 || ctx.program_names != nullptr);
        // Names are whole trimmed lines of at most 80 characters.
        for (uint16_t i = 0; i < ctx.program_count; i++)
            FUZZ_CHECK(ctx.program_names[i] != nullptr && std::strlen(ctx.program_names[i]) <= 80);
    } else {
        FUZZ_CHECK(status == 1);
    }
    fuzz::finish();
    return 0;
}
