// Node and user message files and the node sync that delivers them.
//
// A writer appends and then sets the announcing bit; a reader clears the bit
// and then reads and empties the file. In that order no message is ever
// left in a file whose bit is clear. Every open is exclusive, so an append
// and a read-and-empty of one file never overlap.
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "kit/context/context.h"
#include "kit/host/host.h"
#include "kit/multinode/multinode.h"
#include "kit/output/output.h"
#include "platform/platform.h"

namespace {

constexpr size_t MSG_PATH_SIZE = 256;
constexpr size_t STDOUT_LINE_SIZE = MSG_PATH_SIZE + 64;

void usermsgpath(char (&path)[MSG_PATH_SIZE], uint16_t user) {
    std::snprintf(path, sizeof path, "%sMSGS\\%4.4u.MSG", ctx.data_dir, static_cast<unsigned>(user));
}

void nodemsgpath(char (&path)[MSG_PATH_SIZE], uint8_t node) {
    std::snprintf(path, sizeof path, "%sMSGS\\N%3.3u.MSG", ctx.data_dir, static_cast<unsigned>(node));
}

// The node-message failures go to standard output, not to the caller.
__attribute__((format(printf, 1, 2))) void stdoutf(const char* fmt, ...) {
    char line[STDOUT_LINE_SIZE];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    plat_stdout(line);
}

bool hascaller(uint8_t status) { return status == NS_IN_USE || status == NS_IN_USE_HIDDEN; }

// Why a read-and-empty stopped, for the reader to word in its own channel.
enum class Take { OK, OPEN, MEMORY, READ };

// Reads the whole file and cuts it to length 0. On any failure the file
// keeps its content. *length is the file's length (or 0 when unknown).
Take takefile(const char* path, std::unique_ptr<char[]>* text, uint64_t* length) {
    *length = 0;
    const int fd = sharedopen(path, SHARE_READWRITE);
    if (fd < 0) return Take::OPEN;
    const int64_t size = plat_length(fd);
    if (size < 0) {
        plat_close(fd);
        return Take::READ;
    }
    *length = static_cast<uint64_t>(size);
    // One display's text is held whole; a larger file stays for the sysop.
    if (size > MESSAGE_FILE_MAX) {
        plat_close(fd);
        return Take::READ;
    }
    text->reset(new (std::nothrow) char[static_cast<size_t>(size) + 1]);
    if (!*text) {
        plat_close(fd);
        return Take::MEMORY;
    }
    const long got = plat_read(fd, text->get(), static_cast<size_t>(size));
    if (got != size) {
        plat_close(fd);
        text->reset();
        return Take::READ;
    }
    plat_truncate(fd, 0);
    plat_close(fd);
    (*text)[static_cast<size_t>(size)] = '\0';
    return Take::OK;
}

// Appends text with an exclusive open; false when it failed, with *opened
// telling which step. A write cut short (disk full, file size limit) is
// taken back, so the next reader never shows part of a message whose
// sender was told it failed.
bool appendfile(const char* path, const char* text, size_t len, bool* opened) {
    const int fd = sharedopen(path, SHARE_WRITE_APPEND);
    *opened = fd >= 0;
    if (fd < 0) return false;
    const int64_t before = plat_length(fd);
    const long put = plat_write(fd, text, len);
    const bool whole = put == static_cast<long>(len);
    if (!whole && put > 0 && before >= 0) plat_truncate(fd, static_cast<uint64_t>(before));
    plat_close(fd);
    return whole;
}

// Writes n bytes at offset; true when all of them went.
bool writeat(int fd, uint64_t offset, const char* text, size_t n) {
    if (plat_seek(fd, offset) != static_cast<int64_t>(offset)) return false;
    return n == 0 || plat_write(fd, text, n) == static_cast<long>(n);
}

enum class Back { OK, OPEN, WRITE };

// Puts text taken earlier back in front of what arrived since, under one
// exclusive open, so the next reader shows both in the order they came.
// The file first grows by the text: the one write that needs room, cut
// back when it fails short, so what arrived stays as it was. Only then is
// the file written over as old text + new; should that fail, it is written
// back as it stood after the growth, both parts in it. A file too large to
// hold gets the text at its end.
Back restorefile(const char* path, const char* text, size_t len) {
    const int fd = sharedopen(path, SHARE_READWRITE);
    if (fd < 0) {
        // Removed since it was emptied: made afresh, as an append makes it.
        if (filesize(path) >= 0) return Back::OPEN;
        bool opened = false;
        if (appendfile(path, text, len, &opened)) return Back::OK;
        return opened ? Back::WRITE : Back::OPEN;
    }
    const int64_t size = plat_length(fd);
    if (size < 0) {
        plat_close(fd);
        return Back::WRITE;
    }
    std::unique_ptr<char[]> newer;
    if (size > 0 && size <= MESSAGE_FILE_MAX) {
        newer.reset(new (std::nothrow) char[static_cast<size_t>(size)]);
        if (newer && plat_read(fd, newer.get(), static_cast<size_t>(size)) != size) newer.reset();
    }
    const auto end = static_cast<uint64_t>(size);
    if (!writeat(fd, end, text, len)) {
        plat_truncate(fd, end);
        plat_close(fd);
        return Back::WRITE;
    }
    Back result = Back::OK;
    if (newer) {
        const auto n = static_cast<size_t>(size);
        if (!writeat(fd, 0, text, len) || !writeat(fd, len, newer.get(), n)) {
            if (!writeat(fd, 0, newer.get(), n) || !writeat(fd, end, text, len)) result = Back::WRITE;
        }
    }
    plat_close(fd);
    return result;
}

// Text taken from a message file and being shown. Should a guard end the
// call, or Ctrl-C stop it, before it is all shown, the rest goes back into
// its file ahead of anything newer and is announced, so the next sync
// shows it. Readers nest when a message carries the sync code; a sync that
// finds no slot free leaves its files and bits for a later one.
struct Showing {
    char path[MSG_PATH_SIZE];
    const char* text;
    size_t length;
    size_t shown;
    bool user_file;
    uint16_t user;
};
constexpr int SHOWING_MAX = 4;
Showing showing[SHOWING_MAX];
int showing_count = 0;

// Holds a slot while its text is shown, and gives it back however the
// showing ends. With every slot taken (readers called straight, nested
// deeper than a sync goes) the text has none: index -1.
struct ShowingSlot {
    int index;
    ShowingSlot(const char* path, const char* text, size_t length, bool user_file, uint16_t user)
        : index(showing_count < SHOWING_MAX ? showing_count : -1) {
        if (index < 0) return;
        Showing& s = showing[showing_count++];
        std::snprintf(s.path, sizeof s.path, "%s", path);
        s.text = text;
        s.length = length;
        s.shown = 0;
        s.user_file = user_file;
        s.user = user;
    }
    ~ShowingSlot() {
        if (index >= 0 && showing_count > index) showing_count = index;
    }
    ShowingSlot(const ShowingSlot&) = delete;
    ShowingSlot& operator=(const ShowingSlot&) = delete;
};

// Where the rest begins: the start of the message in progress, so that
// the next sync shows it whole, header and all. Each message this kit
// writes is two lines, the first starting with a bell; the line in progress
// or the one before it starts the message. Else the first byte not shown.
size_t linestart(const char* text, size_t at) {
    while (at > 0 && text[at - 1] != '\n') at--;
    return at;
}

size_t reststart(const Showing& s) {
    if (s.shown >= s.length) return s.length;
    const size_t line = linestart(s.text, s.shown);
    if (s.text[line] == '\a') return line;
    if (line > 0) {
        const size_t before = linestart(s.text, line - 1);
        if (s.text[before] == '\a') return before;
    }
    return s.shown;
}

// Every node the user is on is told of a user message.
void announceuser(uint16_t user) {
    for (unsigned n = 1; n <= ctx.node_count; n++) {
        const uint8_t node = static_cast<uint8_t>(n);
        NodeRecord record;
        if (!readnode(node, &record, false)) continue;
        if (record.user_number == user && hascaller(record.status) && !(record.flags & NF_USER_MSG))
            updatenodeflag(node, NF_USER_MSG, true);
    }
}

// A message file that took no text, or only part of it: a user file's
// failure is the caller's to see, a node file's goes to standard output.
void tellunwritten(const char* path, bool user_file, bool opened, size_t len) {
    if (user_file) {
        if (!opened) sendf("\aError opening/creating %s for creat/append access\r\n", path);
        else sendf("\aError writing %u bytes to %s\r\n", static_cast<unsigned>(len), path);
    } else {
        if (!opened) stdoutf("Couldn't open %s for append\r\n", path);
        else stdoutf("Error writing %u bytes to %s\r\n", static_cast<unsigned>(len), path);
    }
}

// A message file that could not be taken, told as tellunwritten tells.
void telluntaken(const char* path, bool user_file, Take take, uint64_t length) {
    const auto size = static_cast<unsigned long long>(length);
    if (user_file) {
        if (take == Take::OPEN) sendf("\aError opening %s for read/write access\r\n", path);
        if (take == Take::MEMORY) sendf("\aError allocating %llu bytes of memory for %s\r\n", size + 1, path);
        if (take == Take::READ) sendf("\aError reading %llu bytes from %s\r\n", size, path);
    } else {
        if (take == Take::OPEN) stdoutf("Couldn't open %s for read/write\r\n", path);
        if (take == Take::MEMORY) stdoutf("Couldn't allocate %llu bytes for %s\r\n", size + 1, path);
        if (take == Take::READ) stdoutf("Couldn't read %llu bytes from %s\r\n", size, path);
    }
}

// The rest of a showing back into its file, from the start of the message
// in progress, announced again. False when it could not go back.
bool putback(const Showing& s) {
    const size_t from = reststart(s);
    if (from >= s.length) return true;
    const size_t len = s.length - from;
    const Back back = restorefile(s.path, s.text + from, len);
    if (back != Back::OK) {
        tellunwritten(s.path, s.user_file, back != Back::OPEN, len);
        return false;
    }
    // Announced again, this node first: its caller may come back here.
    if (s.user_file) {
        updatenodeflag(ctx.node_number, NF_USER_MSG, true);
        announceuser(s.user);
    } else {
        updatenodeflag(ctx.node_number, NF_NODE_MSG, true);
    }
    return true;
}

void showtaken(const char* path, const char* text, size_t length, bool user_file, uint16_t user) {
    ShowingSlot slot(path, text, length, user_file, user);
    size_t unkept = 0;
    sendpiece(text, length, slot.index >= 0 ? &showing[slot.index].shown : &unkept);
    if (!ctx.abort_flag || slot.index < 0) return;
    // Stopped by Ctrl-C or the break key: the rest waits for the next sync,
    // as at the end of a call. The slot is given back first, so a guard
    // that ends the call on the way cannot put it back twice; the abort is
    // held off meanwhile, so a failure is told.
    const Showing s = showing[slot.index];
    showing_count = slot.index;
    const std::sig_atomic_t aborting = ctx.abort_flag;
    ctx.abort_flag = 0;
    putback(s);
    ctx.abort_flag = aborting;
}

}  // namespace

bool putbackmsgs() {
    // Once: a message of its own below must not put anything back again.
    const int count = showing_count;
    showing_count = 0;
    // The innermost first: a text nested deeper was taken later, and each
    // goes back in front of what came after it.
    bool kept = true;
    for (int i = count - 1; i >= 0; i--) kept = putback(showing[i]) && kept;
    return kept;
}

int64_t filesize(const char* path) {
    // A directory lookup: ordinary files only, and nothing is opened.
    PlatFind f{};
    if (!plat_findfirst(path, &f)) return -1;
    plat_findclose(&f);
    return f.size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(f.size);
}

void readusermsgs(uint16_t user) {
    char path[MSG_PATH_SIZE];
    usermsgpath(path, user);
    if (filesize(path) < 1) return;

    NodeRecord record{};
    if (readnode(ctx.node_number, &record, false) && (record.flags & NF_USER_MSG))
        updatenodeflag(ctx.node_number, NF_USER_MSG, false);

    std::unique_ptr<char[]> text;
    uint64_t length = 0;
    const Take take = takefile(path, &text, &length);
    if (take != Take::OK) {
        telluntaken(path, true, take, length);
        return;
    }
    // At a menu prompt the message starts on a line of its own.
    if (record.activity == NA_MAIN_MENU || record.activity == NA_TRANSFER_MENU) {
        emitchar('\r');
        emitchar('\n');
    }
    showtaken(path, text.get(), static_cast<size_t>(length), true, user);
}

void appendusermsg(uint16_t user, const char* text) {
    char path[MSG_PATH_SIZE];
    usermsgpath(path, user);
    bool opened = false;
    if (!appendfile(path, text, std::strlen(text), &opened)) {
        tellunwritten(path, true, opened, std::strlen(text));
        return;
    }
    // The user may be on several nodes at once; each one is told.
    announceuser(user);
}

void readnodemsgs() {
    updatenodeflag(ctx.node_number, NF_NODE_MSG, false);

    char path[MSG_PATH_SIZE];
    nodemsgpath(path, ctx.node_number);
    if (filesize(path) < 1) return;

    std::unique_ptr<char[]> text;
    uint64_t length = 0;
    const Take take = takefile(path, &text, &length);
    if (take != Take::OK) {
        telluntaken(path, false, take, length);
        return;
    }
    showtaken(path, text.get(), static_cast<size_t>(length), false, 0);
}

void appendnodemsg(uint8_t node, const char* text) {
    char path[MSG_PATH_SIZE];
    nodemsgpath(path, node);
    bool opened = false;
    if (!appendfile(path, text, std::strlen(text), &opened)) {
        tellunwritten(path, false, opened, std::strlen(text));
        return;
    }
    NodeRecord record;
    if (readnode(node, &record, false) && hascaller(record.status) && !(record.flags & NF_NODE_MSG))
        updatenodeflag(node, NF_NODE_MSG, true);
}

void syncnode() {
    NodeRecord record;
    // Nothing known about this node: nothing to deliver, no exit to obey.
    if (!readnode(ctx.node_number, &record, false)) return;
    // Syncs nested too deep (messages that run the sync, again and again)
    // leave the files and their bits for a later one.
    if (showing_count < SHOWING_MAX) {
        if (record.flags & NF_USER_MSG) readusermsgs(ctx.caller_number);
        if (record.flags & NF_NODE_MSG) readnodemsgs();
    }
    if (record.flags & NF_EXIT_REQUEST) endcall();
}
