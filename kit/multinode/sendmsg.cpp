// The send-message dialogue: pick a node (or all), type one line, and hand
// it to the node message files.
#include <cstdio>
#include <cstring>

#include "kit/input/input.h"
#include "kit/multinode/multinode.h"
#include "kit/output/output.h"

namespace {

constexpr int MESSAGE_TEXT_MAX = 70;
constexpr int FINISHED_MESSAGE_SIZE = 512;
constexpr size_t NAME_TEXT_SIZE = 128;

constexpr const char* TO_ONE_FORMAT = "\a" CA_NO_BACKGROUND CA_WHITE CA_BRIGHT "Node %2d: " CA_GREEN "%s" CA_NORMAL CA_GREEN
                                      " sent you a message:\r\n" CA_WHITE CA_BRIGHT CA_ON_RED "%s" CA_NORMAL "\r\n";
constexpr const char* TO_ALL_FORMAT = "\a" CA_NO_BACKGROUND CA_WHITE CA_BRIGHT "Node %2d: " CA_GREEN "%s" CA_NORMAL CA_GREEN
                                      " sent all nodes a message:\r\n" CA_WHITE CA_BRIGHT CA_ON_RED "%s" CA_NORMAL "\r\n";

// Restriction letter C: the caller may send no node messages.
bool barredfromsending() { return hasflag(ctx.restriction_flags, 'C'); }

// Reads the message line; false when the caller typed nothing.
bool readmessage(char (&text)[MESSAGE_TEXT_MAX + 1]) {
    sendstr(CA_NO_BACKGROUND CA_YELLOW CA_BRIGHT "Message: ");
    text[0] = '\0';
    const int16_t length = editline(text, MESSAGE_TEXT_MAX, IN_FIELD);
    text[MESSAGE_TEXT_MAX] = '\0';
    return length > 0 && text[0] != '\0';
}

void sendtoone(uint8_t node, const char* sender, bool sysop) {
    NodeRecord target{};
    // A record that could not be read has had its message; nothing is known
    // about the node, so nothing goes to it.
    if (!readnode(node, &target, false)) return;
    if (target.status != NS_IN_USE && !sysop) {
        sendf("\r\n" CA_NO_BACKGROUND CA_WHITE CA_BRIGHT "Node %d is not in use.\r\n", int{node});
        return;
    }
    if (node == ctx.node_number) {
        sendstr("\r\nThere's no need to send a message to yourself.\r\n");
        return;
    }
    if ((target.flags & NF_NO_MESSAGES) && !sysop) {
        char name[NAME_TEXT_SIZE];
        nametext(name, sizeof name, (target.flags & NF_NAME_HIDDEN) ? "UNKNOWN USER" : username(target.user_number));
        sendf("\r\n" CA_RED CA_BRIGHT CA_BLINK "Don't bug %s." CA_NORMAL "\r\n", name);
        return;
    }
    char text[MESSAGE_TEXT_MAX + 1];
    if (!readmessage(text)) return;
    char message[FINISHED_MESSAGE_SIZE];
    formatnodemsg(message, sizeof message, false, sender, text);
    appendnodemsg(node, message);
}

void sendtoall(const char* sender, bool sysop) {
    char text[MESSAGE_TEXT_MAX + 1];
    if (!readmessage(text)) return;
    char message[FINISHED_MESSAGE_SIZE];
    formatnodemsg(message, sizeof message, true, sender, text);
    for (int i = 1; i <= ctx.node_count; i++) {
        const auto node = static_cast<uint8_t>(i);
        if (node == ctx.node_number) continue;
        NodeRecord record{};
        if (!readnode(node, &record, false)) continue;
        if (!nodeinuse(record.status)) continue;
        if (!sysop && (record.flags & NF_NO_MESSAGES)) continue;
        appendnodemsg(node, message);
    }
}

}  // namespace

int formatnodemsg(char* out, int size, bool all_nodes, const char* sender, const char* text) {
    if (out == nullptr || size <= 0) return 0;
    // The receiver shows the header as output text: the sender's name must
    // carry no code of its own.
    char name[NAME_TEXT_SIZE];
    nametext(name, sizeof name, sender);
    const int n = std::snprintf(out, static_cast<size_t>(size), all_nodes ? TO_ALL_FORMAT : TO_ONE_FORMAT,
                                int{ctx.node_number}, name, text);
    if (n < 0) {
        out[0] = '\0';
        return 0;
    }
    return n < size ? n : size - 1;
}

void sendnodemsg() {
    if (barredfromsending()) {
        sendstr("You cannot send messages.\r\n");
        return;
    }
    const bool sysop = sysopcaller();

    // Read once: the sender's name is settled before the caller types.
    NodeRecord own{};
    readnode(ctx.node_number, &own, false);
    char sender[sizeof ctx.caller_name];
    std::snprintf(sender, sizeof sender, "%s", (own.flags & NF_NAME_HIDDEN) ? "UNKNOWN USER" : ctx.caller_name);

    ctx.wrap_carry[0] = '\0';

    if (ctx.default_msg_node != 0) {
        NodeRecord def{};
        if (!readnode(ctx.default_msg_node, &def, false) || def.status != NS_IN_USE) ctx.default_msg_node = 0;
    }

    if (listnodes(false) == 0) return;

    sendf("\r\n" CA_NORMAL CA_GREEN "Number of node to send message to, " CA_WHITE CA_BRIGHT "A" CA_NORMAL CA_GREEN
          "ll, or " CA_WHITE CA_BRIGHT "Q" CA_NORMAL CA_GREEN "uit [%u]: " CA_WHITE CA_BRIGHT,
          unsigned{ctx.default_msg_node});

    char keys[] = "QA";
    const uint16_t choice = readchoice(keys, ctx.node_count);

    if (choice == 0 || (choice & CHOICE_NUMBER)) {
        // Ctrl-C ends the choice like Enter; the dialogue goes on with the
        // default, so it must not stay silenced by the abort.
        if (choice == 0) ctx.abort_flag = 0;
        uint8_t node = ctx.default_msg_node;
        if (choice & CHOICE_NUMBER) {
            node = static_cast<uint8_t>(choice & ~CHOICE_NUMBER);
            ctx.default_msg_node = node;
        }
        if (node == 0 || node > ctx.node_count) return;
        sendtoone(node, sender, sysop);
        return;
    }
    if (choice == 'A') sendtoall(sender, sysop);
}
