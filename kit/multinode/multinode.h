// Multinode services: node records, user names, who's online, node and user
// messages and the send-message dialogue. They stand above the terminal
// layers and call them directly; the terminal layers reach these services
// only through the hooks that doormain installs.
#pragma once

#include <cstdint>

#include "kit/context/context.h"

// ---- Node record file ----------------------------------------------------------

constexpr int NODE_RECORD_SIZE = 15;
constexpr int NODE_READ_ATTEMPTS = 100;

enum : uint8_t {
    NS_WAITING = 0,
    NS_LOGON = 1,
    NS_NEW_USER = 2,
    NS_IN_USE = 3,
    NS_IN_USE_HIDDEN = 4,
    NS_OFFLINE = 5,
    NS_NETWORKING = 6,
    NS_EVENT_WAIT_ALL = 7,
    NS_EVENT_RUNNING = 8,
    NS_EVENT_WAIT_NODE = 9,
};

// What a node in use is doing (NodeRecord::activity, with detail where a
// number goes with it); the who's-online list shows it as text.
enum : uint8_t {
    NA_MAIN_MENU = 0,
    NA_READ_MESSAGES = 1,
    NA_READ_MAIL = 2,
    NA_SEND_MAIL = 3,
    NA_READ_TEXT_FILES = 4,
    NA_READ_SENT_MAIL = 5,
    NA_POST_MESSAGE = 6,
    NA_POST_AUTO_MESSAGE = 7,
    NA_EXTERNAL_PROGRAM = 8,   // detail: the program's number from 1, 0 for the menu
    NA_DEFAULTS = 9,
    NA_TRANSFER_MENU = 10,
    NA_DOWNLOAD = 11,          // detail: the ETA
    NA_UPLOAD = 12,
    NA_BIDIRECTIONAL = 13,
    NA_LIST_FILES = 14,
    NA_LOGON = 15,
    NA_LOCAL_CHAT = 16,
    NA_MULTINODE_CHAT = 17,    // detail: the channel, 0 for the global one
    NA_CHAT_PARTNER = 18,
    NA_CHAT_SECTION = 19,
    NA_SYSOP = 20,
    NA_QWK = 21,
    NA_PRIVATE_CHAT = 22,      // detail: the other node
    NA_PAGING = 23,            // detail: the node paged
    NA_DEVICE = 24,            // detail: the device number
};

enum : uint16_t {
    NF_NAME_HIDDEN = 0x0001,
    NF_MARK_L = 0x0002,
    NF_EXIT_REQUEST = 0x0004,
    NF_USER_MSG = 0x0008,
    NF_NO_MESSAGES = 0x0010,
    NF_MARK_A = 0x0020,
    NF_MARK_U = 0x0040,
    NF_MARK_R = 0x0080,
    NF_MARK_E = 0x0100,
    NF_MARK_D = 0x0200,
    NF_NODE_MSG = 0x0800,
};

// One node's status. In NODE.DAB it is 15 little-endian bytes; it only ever
// crosses the file through packnode/unpacknode, never as a struct image.
struct NodeRecord {
    uint8_t status;
    uint8_t error_count;
    uint8_t activity;
    uint16_t user_number;
    uint16_t connect_rate;
    uint16_t flags;
    uint16_t detail;
    uint32_t extra;
};

void packnode(const NodeRecord& record, uint8_t* bytes);   // bytes: 15
NodeRecord unpacknode(const uint8_t* bytes);              // bytes: 15

// Fills record with node's 15 bytes (record untouched on failure); with lock
// the bytes stay locked until writenode. False after 100 failed attempts,
// which have shown the message; a failed locked read holds no lock.
bool readnode(uint8_t node, NodeRecord* record, bool lock);
// Writes the record of a locked readnode and gives the lock back.
void writenode(uint8_t node, NodeRecord record);
// The flag update: locked read, one bit set or cleared, write back. Writes
// nothing when the locked read failed; false then.
bool updatenodeflag(uint8_t node, uint16_t bit, bool set);

// True when status counts as in use for a viewer or sender of this level
// (NS_IN_USE, and NS_IN_USE_HIDDEN for the sysop).
bool nodeinuse(uint8_t status);
// The caller's level compared as a signed byte.
bool sysopcaller();

// ---- User name directory -------------------------------------------------------

// The name of a user, in one static buffer that the next call overwrites.
const char* username(uint16_t number);
// The first user with that name (case ignored), or 0.
uint16_t usernumber(const char* name);

// ---- Node status and who's online -----------------------------------------------

void shownode(uint8_t node, NodeRecord record);
// Lists the other nodes in use (and this node when include_self); returns
// how many other nodes it listed.
uint16_t listnodes(bool include_self);

// ---- Node message files and node sync ----------------------------------------

constexpr long MESSAGE_FILE_MAX = 32767;

// Size of an ordinary file, or -1 when there is none. Opens nothing.
int64_t filesize(const char* path);
void readusermsgs(uint16_t user);
void appendusermsg(uint16_t user, const char* text);
void readnodemsgs();
void appendnodemsg(uint8_t node, const char* text);
// Delivers what waits for this node and its caller; ends the door when the
// host asks it to.
void syncnode();
// For the end of a call by a guard: message text taken from its file but
// not yet shown goes back to that file (from the start of the message in
// progress), ahead of anything that arrived since, and is announced again.
// Ctrl-C inside the text puts it back the same way. A SIGKILL while it is
// shown loses it. False when some text could not go back.
bool putbackmsgs();

// ---- Send-message dialogue -------------------------------------------------------

void sendnodemsg();
// The finished message as this node sends it (to one node, or to all),
// from this node and the sender named; cut to size. Returns its length.
int formatnodemsg(char* out, int size, bool all_nodes, const char* sender, const char* text);
