// The whole call: hooks, loader, read mark, catalogue, greeting, menu and
// the mark written again.
#include "door/door.h"

#include "kit/context/context.h"
#include "kit/host/host.h"
#include "kit/input/input.h"
#include "kit/multinode/multinode.h"
#include "kit/output/output.h"
#include "platform/platform.h"

namespace {

void popupsendmsg(int) { sendnodemsg(); }
void popuplistnodes(int include_self) { listnodes(include_self != 0); }

// The one place where the door wires the kit's hooks: output and input
// reach the multinode services only through these.
void installhooks() {
    nodesync_hook = syncnode;
    callend_hook = putbackmsgs;
    hook_sendnodemsg = popupsendmsg;
    hook_listnodes = popuplistnodes;
}

// A host without this one's node files: both pop-ups only say so, once in
// the call, and the node sync has nothing to read.
void nomultinode(int) {
    if (ctx.hotkey_notice_shown) return;
    ctx.hotkey_notice_shown = 1;
    sendstr("\r\nWho's online and node messages are not available on this host.\r\n");
}

void installsinglenodehooks() {
    nodesync_hook = nullptr;
    callend_hook = nullptr;
    hook_sendnodemsg = nomultinode;
    hook_listnodes = nomultinode;
}

}  // namespace

int doormain(int argc, char** argv) {
    BulletinCatalog catalog;   // cleared by buildcatalog
    DoorOptions options = 0;

    if (!parsecommandline(argc, argv, &options)) {
        sendusage();
        return 0;
    }
    installhooks();
    loaddropfile();
    if (ctx.single_node) installsinglenodehooks();

    // A RIP terminal (the drop file's, or one the probe finds) takes its
    // scenes byte for byte.
    plat_term_utf8((options & OPT_UTF8) != 0 && !(ctx.term_flags & TERM_RIP));

    const int64_t last_read = readmark();
    int new_count = buildcatalog(&catalog, last_read);
    if (new_count == 0 && (options & OPT_NEW)) {
        clearscreen();
        sendtitle(true);
        return 0;
    }

    // DOOR32.SYS already tells; asking would only cost the caller a wait.
    if (!ctx.rip_known) detectrip();
    if (ctx.term_flags & TERM_RIP) plat_term_utf8(false);
    clearscreen();
    if ((options & ~OPT_UTF8) == 0) {
        sendtitle(false);
        if (new_count != 0)
            sendf(CA_CYAN CA_BRIGHT "\r\nThere are new bulletins!");
        else
            sendf(CA_CYAN CA_BRIGHT "\r\nNo new bulletins.");
        if (!askyes("  Would you like to view the bulletins menu")) {
            sendf(CA_NORMAL);
            return 0;
        }
    }

    bulletinmenu(&catalog, options);
    clearscreen();
    if (options & OPT_NOASK) sendtitle(true);
    // A caller's mark lost must not look like a call that went well.
    return writemark() ? 0 : 1;
}
