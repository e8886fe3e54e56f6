// Plays the caller on another node of the sample BBS: leaves a one-line
// message for a node the way the door on that node would send it.
//
//   playnode TO TEXT      with SBBSNODE naming the sending node's directory
//
// It loads the sending node's drop file like the door does, so the message
// names that node and its caller, and hands the text to the node message
// files, which announce it through the receiving node's record.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "door/door.h"
#include "kit/context/context.h"
#include "kit/host/host.h"
#include "kit/multinode/multinode.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        plat_stdout("usage: playnode TO-NODE TEXT   (SBBSNODE names the sending node)\n");
        return 2;
    }
    const long to = std::strtol(argv[1], nullptr, 10);
    resetcontext();
    // The node directory comes from SBBSNODE, as for the door.
    char* self[] = {argv[0], nullptr};
    DoorOptions options = 0;
    parsecommandline(1, self, &options);
    loaddropfile();
    if (to < 1 || to > ctx.node_count) {
        plat_stdout("playnode: no such node\n");
        plat_exit(2);
    }
    char text[71];
    std::snprintf(text, sizeof text, "%s", argv[2]);
    char message[512];
    NodeRecord own{};
    const bool hidden = readnode(ctx.node_number, &own, false) && (own.flags & NF_NAME_HIDDEN);
    formatnodemsg(message, sizeof message, false, hidden ? "UNKNOWN USER" : ctx.caller_name, text);
    appendnodemsg(static_cast<uint8_t>(to), message);
    plat_exit(0);
}
