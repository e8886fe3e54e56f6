/*
 * Converts node records between a struct and their 15-byte form, and keeps them in the tree's
 * NODE.DAB. One path lays down the whole file from a list, while the flag change locks, reads,
 * alters and writes back a single record. Leaving a message appends the text first and then goes
 * through that flag change. Node numbers count from 1, so record n starts at byte (n - 1) * 15.
 */
#include "tests/e2e/nodes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace e2e {

namespace {

void put16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}
uint16_t get16(const std::string& s, size_t at) {
    // The uint8_t casts stop a byte above 0x7F from being sign-extended over the other half: bytes
    // 34 82 (hex) give 0x8234.
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

// A record lock as every node takes it: write lock on exactly its bytes.
void recordlock(int fd, int node, short type) {
    // The braces zero the whole struct, and open file description locks require l_pid to be 0.
    struct flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    // Node 3 locks bytes 30 to 44, so nodes changing other records do not wait for it.
    fl.l_start = (node - 1) * 15;
    fl.l_len = 15;
    if (fcntl(fd, F_OFD_SETLKW, &fl) != 0) throw std::runtime_error("record lock");
}

}  // namespace

std::string node_bytes(const Node& n) {
    std::string s(15, '\0');
    s[0] = static_cast<char>(n.status);
    s[1] = static_cast<char>(n.errors);
    s[2] = static_cast<char>(n.activity);
    put16(s, 3, n.user);
    put16(s, 5, n.rate);
    put16(s, 7, n.flags);
    put16(s, 9, n.detail);
    for (int i = 0; i < 4; ++i) s[11 + i] = static_cast<char>((n.extra >> (8 * i)) & 0xFF);
    return s;
}

Node node_from(const std::string& s) {
    Node n;
    if (s.size() < 15) throw std::runtime_error("short node record");
    n.status = static_cast<uint8_t>(s[0]);
    n.errors = static_cast<uint8_t>(s[1]);
    n.activity = static_cast<uint8_t>(s[2]);
    n.user = get16(s, 3);
    n.rate = get16(s, 5);
    n.flags = get16(s, 7);
    n.detail = get16(s, 9);
    for (int i = 0; i < 4; ++i) n.extra |= static_cast<uint32_t>(static_cast<uint8_t>(s[11 + i])) << (8 * i);
    return n;
}

void write_nodes(const Tree& t, const std::vector<Node>& nodes) {
    std::string img;
    for (const Node& n : nodes) img += node_bytes(n);
    write_file(t.ctrl() + "NODE.DAB", img);
}

Node read_node(const Tree& t, int n) {
    // A record cut off by the end of the file comes back short from substr and is refused by
    // node_from.
    return node_from(read_file(t.ctrl() + "NODE.DAB").substr(static_cast<size_t>(n - 1) * 15, 15));
}

std::string node_msg_path(const Tree& t, int n) {
    char name[16];
    std::snprintf(name, sizeof name, "N%03d.MSG", n);
    return t.data() + "MSGS/" + name;
}

void leave_node_message(const Tree& t, int node, const std::string& text) {
    std::filesystem::create_directories(t.data() + "MSGS");
    int fd = ::open(node_msg_path(t, node).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) throw std::runtime_error("open message file");
    flock(fd, LOCK_EX);
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("write message file");
    ::close(fd);
    // The flag goes up only after the text is written and the file closed, so a node that sees it
    // finds the message.
    change_node_flags(t, node, 0x0800, 0);
}

void change_node_flags(const Tree& t, int node, uint16_t set, uint16_t clear) {
    int fd = ::open((t.ctrl() + "NODE.DAB").c_str(), O_RDWR);
    if (fd < 0) throw std::runtime_error("open NODE.DAB");
    recordlock(fd, node, F_WRLCK);
    std::string rec(15, '\0');
    const off_t at = (node - 1) * 15;
    // The read has to happen under the lock, or a flag set by another node in between would be
    // lost when the whole record is written back.
    if (pread(fd, rec.data(), 15, at) != 15) throw std::runtime_error("read record");
    // Clearing comes last, so a bit in both masks ends up 0. Flags 0x0001 with set 0x0800 and
    // clear 0x0001 become 0x0800.
    uint16_t flags = static_cast<uint16_t>((get16(rec, 7) | set) & ~clear);
    put16(rec, 7, flags);
    if (pwrite(fd, rec.data(), 15, at) != 15) throw std::runtime_error("write record");
    recordlock(fd, node, F_UNLCK);
    ::close(fd);
}

}  // namespace e2e
