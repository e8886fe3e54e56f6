// NODE.DAB: one 15-byte record per node, shared with the host and every
// other node, changed only under a lock on exactly that record.
#include <cstdint>

#include "kit/multinode/multinode.h"
#include "kit/output/output.h"
#include "platform/platform.h"

namespace {

// 32-bit on purpose: the host computes record offsets that way.
uint32_t nodeoffset(uint8_t node) {
    return static_cast<uint32_t>(node - 1) * static_cast<uint32_t>(NODE_RECORD_SIZE);
}

void put16(uint8_t* b, uint16_t v) {
    b[0] = static_cast<uint8_t>(v & 0xFF);
    b[1] = static_cast<uint8_t>(v >> 8);
}

uint16_t get16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }

}  // namespace

void packnode(const NodeRecord& record, uint8_t* bytes) {
    bytes[0] = record.status;
    bytes[1] = record.error_count;
    bytes[2] = record.activity;
    put16(bytes + 3, record.user_number);
    put16(bytes + 5, record.connect_rate);
    put16(bytes + 7, record.flags);
    put16(bytes + 9, record.detail);
    put16(bytes + 11, static_cast<uint16_t>(record.extra & 0xFFFF));
    put16(bytes + 13, static_cast<uint16_t>(record.extra >> 16));
}

NodeRecord unpacknode(const uint8_t* bytes) {
    NodeRecord r{};
    r.status = bytes[0];
    r.error_count = bytes[1];
    r.activity = bytes[2];
    r.user_number = get16(bytes + 3);
    r.connect_rate = get16(bytes + 5);
    r.flags = get16(bytes + 7);
    r.detail = get16(bytes + 9);
    r.extra = static_cast<uint32_t>(get16(bytes + 11)) | (static_cast<uint32_t>(get16(bytes + 13)) << 16);
    return r;
}

namespace {

// After the quick attempts a record still held is tried again after idle
// waits, up to about two seconds of 55 ms ticks: on a replicated network
// volume a lock round trip outlasts a hundred quick attempts.
constexpr uint16_t NODE_RETRY_MS = 50;
constexpr uint32_t NODE_RETRY_TICKS = 37;

enum class Attempt { READ, HELD, SHORT };

Attempt readonce(uint32_t p, uint8_t* bytes, bool lock) {
    if (lock && !plat_lock(ctx.node_file, p, NODE_RECORD_SIZE)) return Attempt::HELD;
    const long got = plat_read_at(ctx.node_file, p, bytes, NODE_RECORD_SIZE);
    if (got == NODE_RECORD_SIZE) return Attempt::READ;
    // Give a lock back that bought no record, or the next attempt would
    // only stack another one on it.
    if (lock) plat_unlock(ctx.node_file, p, NODE_RECORD_SIZE);
    return got < 0 ? Attempt::HELD : Attempt::SHORT;
}

}  // namespace

bool readnode(uint8_t node, NodeRecord* record, bool lock) {
    const uint32_t p = nodeoffset(node);
    uint8_t bytes[NODE_RECORD_SIZE];
    // No sleep between the first attempts: another node on this machine
    // holds a record only for the few instructions of its own update.
    Attempt last = Attempt::HELD;
    for (int attempt = 0; attempt < NODE_READ_ATTEMPTS; attempt++) {
        last = readonce(p, bytes, lock);
        if (last == Attempt::READ) break;
    }
    if (last == Attempt::READ) {
        *record = unpacknode(bytes);
        return true;
    }
    // A record past the end of the file is not waited for: a host with
    // fewer records than nodes would make every list of nodes crawl.
    // The bound is the clock's, not a count: each attempt on a troubled
    // network volume can itself take a long time.
    uint32_t ref = plat_ticks();
    uint32_t elapsed = 0;
    while (last == Attempt::HELD && elapsed < NODE_RETRY_TICKS) {
        idlewait(NODE_RETRY_MS);
        last = readonce(p, bytes, lock);
        const uint32_t now = plat_ticks();
        // The tick count starts again at midnight.
        if (now >= ref) elapsed += now - ref;
        ref = now;
    }
    if (last == Attempt::READ) {
        *record = unpacknode(bytes);
        return true;
    }
    sendf("\aError unlocking and reading NODE.DAB\r\n");
    return false;
}

void writenode(uint8_t node, NodeRecord record) {
    const uint32_t p = nodeoffset(node);
    uint8_t bytes[NODE_RECORD_SIZE];
    packnode(record, bytes);
    const long put = plat_write_at(ctx.node_file, p, bytes, sizeof bytes);
    // The lock goes back whatever the write did.
    plat_unlock(ctx.node_file, p, NODE_RECORD_SIZE);
    if (put != NODE_RECORD_SIZE) sendf("\aError writing NODE.DAB for node %u\r\n", static_cast<unsigned>(node));
}

bool updatenodeflag(uint8_t node, uint16_t bit, bool set) {
    NodeRecord record;
    // A record we could not read must not be written back.
    if (!readnode(node, &record, true)) return false;
    record.flags = set ? static_cast<uint16_t>(record.flags | bit) : static_cast<uint16_t>(record.flags & ~bit);
    writenode(node, record);
    return true;
}

bool sysopcaller() { return static_cast<int8_t>(ctx.security_level) >= SYSOP_LEVEL; }

bool nodeinuse(uint8_t status) {
    return status == NS_IN_USE || (status == NS_IN_USE_HIDDEN && sysopcaller());
}
