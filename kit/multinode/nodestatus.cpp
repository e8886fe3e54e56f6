// The node status line and the who's-online list.
#include <cstdint>

#include "kit/multinode/multinode.h"
#include "kit/output/output.h"

namespace {

// Flag bits a viewer without sysop level may see on a node whose status is not NS_IN_USE. Each bit
// in these three masks has its letter in showmarks; one added here without a letter there could
// print an empty pair of brackets.
constexpr uint16_t PAREN_MARKS_ALWAYS = NF_MARK_L;
constexpr uint16_t PAREN_MARKS_IN_USE = NF_MARK_A | NF_MARK_L | NF_USER_MSG | NF_NO_MESSAGES | NF_NODE_MSG;
constexpr uint16_t BRACKET_MARKS =
    NF_NAME_HIDDEN | NF_EXIT_REQUEST | NF_MARK_U | NF_MARK_R | NF_MARK_E | NF_MARK_D;

// Indexed by NodeRecord::activity, so the order must follow the NA_ values. A nullptr entry has
// its own case in showactivity; without that case the bare activity number would be printed.
const char* const ACTIVITY_TEXT[] = {
    "at main menu",
    "reading messages",
    "reading mail",
    "sending mail",
    "reading text files",
    "reading sent mail",
    "posting message",
    "posting auto-message",
    nullptr,   // NA_EXTERNAL_PROGRAM, by detail
    "changing defaults",
    "at transfer menu",
    "downloading",
    "uploading",
    "transferring bidirectional",
    "listing files",
    "logging on",
    nullptr,   // NA_LOCAL_CHAT
    nullptr,   // NA_MULTINODE_CHAT
    nullptr,   // NA_CHAT_PARTNER
    "in chat section",
    "performing sysop activities",
    "transferring QWK packet",
};
constexpr int ACTIVITY_TEXTS = sizeof(ACTIVITY_TEXT) / sizeof(ACTIVITY_TEXT[0]);
// This catches a missing or surplus entry, but not two entries in the wrong order.
static_assert(ACTIVITY_TEXTS == NA_QWK + 1, "one text for every activity up to NA_QWK");

constexpr size_t NAME_TEXT_SIZE = 128;

// Names come from files other programs write: they go out as text only,
// never as formats or codes, so a '%', an escape or a Ctrl-A in one is
// shown or dropped, not obeyed.
void showname(const char* name) {
    char text[NAME_TEXT_SIZE];
    nametext(text, sizeof text, name);
    sendstr(text);
}

// Programs count from 1 in detail but from 0 in the table: detail 3 reads program_names[2]. With
// no table, a number past its end, or a null or empty entry, the general words "external program"
// stand in for the name.
void showprogram(uint16_t detail) {
    if (detail == 0) {
        sendstr("at external program menu");
        return;
    }
    const char* name = "external program";
    const unsigned index = detail - 1u;
    if (ctx.program_names != nullptr && index < ctx.program_count && ctx.program_names[index] != nullptr &&
        ctx.program_names[index][0] != '\0')
        name = ctx.program_names[index];
    sendstr("running ");
    showname(name);
}

void showactivity(const NodeRecord& r) {
    switch (r.activity) {
    case NA_EXTERNAL_PROGRAM:
        showprogram(r.detail);
        return;
    case NA_LOCAL_CHAT:
        sendstr("in local chat with ");
        showname(ctx.sysop_name);
        return;
    case NA_MULTINODE_CHAT:
        if (r.detail == 0) {
            sendstr("in multinode global chat channel");
            return;
        }
        // The low byte is the channel and any of bits 8 to 12 adds a star, so a detail of 0x0105
        // shows as "channel 5*".
        sendf("in multinode chat channel %d", r.detail & 0xFF);
        if (r.detail & 0x1F00) sendstr("*");
        return;
    case NA_CHAT_PARTNER:
        sendstr("chatting with ");
        showname(ctx.chat_partner_name);
        return;
    case NA_PRIVATE_CHAT:
        sendf("in private chat with node %u", unsigned{r.detail});
        return;
    case NA_PAGING:
        sendf("paging node %u for private chat", unsigned{r.detail});
        return;
    case NA_DEVICE:
        sendf("retrieving from device #%d", int{r.detail});
        return;
    default:
        break;
    }
    // The bound is tested before the table is read, because the activity byte comes from the file
    // and can hold any value: 30 lies past the table and is shown as "30".
    if (r.activity < ACTIVITY_TEXTS && ACTIVITY_TEXT[r.activity] != nullptr)
        sendstr(ACTIVITY_TEXT[r.activity]);
    else
        sendf("%d", int{r.activity});
}

// A rate of 0 stands for a local session. The caller passes the word for it, so that its capital
// letter suits the place in the line.
void showrate(uint16_t rate, const char* local) {
    if (rate == 0)
        sendstr(local);
    else
        sendf("at %ubps", unsigned{rate});
}

// Download end as a 12-hour clock time; detail is minutes since midnight.
void showeta(uint16_t detail) {
    // Minute 0 gives 12:00 am, 750 gives 12:30 pm and 810 gives 01:30 pm. Hours 0 and 12 need
    // branches of their own because both are written as 12.
    const unsigned h = detail / 60u;
    const unsigned m = detail % 60u;
    unsigned hour = h;
    const char* suffix = "am";
    if (h == 0) {
        hour = 12;
    } else if (h == 12) {
        suffix = "pm";
    } else if (h > 12) {
        hour = h - 12;
        suffix = "pm";
    }
    sendf(" ETA %02d:%02d %s", int(hour), int(m), suffix);
}

void showuser(const NodeRecord& r, bool sysop) {
    setattr(ATTR_BRIGHT_GREEN);
    // The flag hides the name alone; activity and rate are still shown, and a sysop sees the name
    // too.
    if ((r.flags & NF_NAME_HIDDEN) && !sysop)
        sendstr("UNKNOWN USER");
    else
        showname(username(r.user_number));
    setattr(ATTR_GREEN);
    sendstr(" ");
    showactivity(r);
    sendstr(" ");
    showrate(r.connect_rate, "locally");
    if (r.activity == NA_DOWNLOAD) showeta(r.detail);
}

void showstatus(const NodeRecord& r, bool sysop) {
    switch (r.status) {
    case NS_WAITING: sendstr("Waiting for call"); break;
    case NS_LOGON: sendstr("At logon prompt"); break;
    case NS_NEW_USER:
        setattr(ATTR_BRIGHT_GREEN);
        sendstr("New user");
        setattr(ATTR_GREEN);
        sendstr(" applying for access ");
        showrate(r.connect_rate, "Locally");
        break;
    case NS_IN_USE: showuser(r, sysop); break;
    case NS_IN_USE_HIDDEN:
        // Word for word the text of NS_WAITING, so other viewers cannot tell a hidden node from an
        // idle one.
        if (sysop)
            showuser(r, true);
        else
            sendstr("Waiting for call");
        break;
    case NS_OFFLINE: sendstr("Offline"); break;
    case NS_NETWORKING: sendstr("Networking"); break;
    case NS_EVENT_WAIT_ALL: sendstr("Waiting for all nodes to become inactive"); break;
    case NS_EVENT_RUNNING: sendstr("Running external event"); break;
    case NS_EVENT_WAIT_NODE: sendf("Waiting for node %d to finish external event", int{r.detail}); break;
    default: break;
    }
}

void showmarks(const NodeRecord& r, bool sysop) {
    // For a viewer below sysop level a hidden node gets the narrow mask, as an idle one does; a
    // message mark would give away that someone is on.
    const uint16_t paren = (r.status == NS_IN_USE || sysop) ? PAREN_MARKS_IN_USE : PAREN_MARKS_ALWAYS;
    const uint16_t shown = r.flags & paren;
    if (shown) {
        sendstr(" (");
        if (shown & NF_MARK_A) emitchar('A');
        if (shown & NF_MARK_L) emitchar('L');
        // Both kinds of waiting message share one letter: flags 0x0808 print "(M)", not two marks.
        if (shown & (NF_USER_MSG | NF_NODE_MSG)) emitchar('M');
        if (shown & NF_NO_MESSAGES) emitchar('P');
        sendstr(")");
    }
    if (!sysop) return;
    // Being hidden is a status and not a flag, so it is tested beside the mask; otherwise a hidden
    // node with no bracket flags would lose its Q.
    const bool hidden = r.status == NS_IN_USE_HIDDEN;
    if ((r.flags & BRACKET_MARKS) || hidden) {
        sendstr(" [");
        if (r.flags & NF_NAME_HIDDEN) emitchar('A');
        if (r.flags & NF_EXIT_REQUEST) emitchar('I');
        if (r.flags & NF_MARK_R) emitchar('R');
        if (r.flags & NF_MARK_U) emitchar('U');
        if (hidden) emitchar('Q');
        if (r.flags & NF_MARK_E) emitchar('E');
        if (r.flags & NF_MARK_D) emitchar('D');
        sendstr("]");
    }
}

}  // namespace

// Shows whatever record it is given, without asking whether the node is in use; listnodes makes
// that choice before calling.
void shownode(uint8_t node, NodeRecord record) {
    const bool sysop = sysopcaller();
    setattr(ATTR_BRIGHT_WHITE);
    sendf("Node %2d: ", int{node});
    setattr(ATTR_GREEN);
    showstatus(record, sysop);
    showmarks(record, sysop);
    if (sysop && record.error_count != 0) {
        setattr(ATTR_BLINK_BRIGHT_RED);
        sendf(" %d error%s", int{record.error_count}, record.error_count > 1 ? "s" : "");
    }
    emitchar('\r');
    emitchar('\n');
}

uint16_t listnodes(bool include_self) {
    emitchar('\r');
    emitchar('\n');
    uint16_t count = 0;
    // Counted in an int: a uint8_t would wrap from 255 to 0 and never get past a node_count of
    // 255.
    for (int n = 1; n <= ctx.node_count; n++) {
        const auto node = static_cast<uint8_t>(n);
        NodeRecord record{};
        // An unreadable record has had its message; it is not listed as
        // whatever the previous node held.
        if (!readnode(node, &record, false)) continue;
        // This node is handled before the in-use test, so it is listed whatever its status, and it
        // is never counted. Alone on the system with include_self, the caller sees their own line
        // and then "No other active nodes."
        if (node == ctx.node_number) {
            if (include_self) shownode(node, record);
            continue;
        }
        if (!nodeinuse(record.status)) continue;
        shownode(node, record);
        // The first other node listed becomes the default for messages, but only while none is
        // set; a later listing leaves an existing choice alone.
        if (ctx.default_msg_node == 0) ctx.default_msg_node = node;
        count++;
    }
    if (count == 0) sendstr(CA_NORMAL "No other active nodes.\r\n");
    return count;
}
