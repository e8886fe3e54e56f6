// The host's side of the multinode files in an end-to-end tree: node
// records written and read as the host lays them out, and a message left
// for a node the way a program on another node leaves it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace e2e {

struct Node {
    uint8_t status = 0;
    uint8_t errors = 0;
    uint8_t activity = 0;
    uint16_t user = 0;
    uint16_t rate = 0;
    uint16_t flags = 0;
    uint16_t detail = 0;
    uint32_t extra = 0;
};

// 15 little-endian bytes.
std::string node_bytes(const Node& n);
Node node_from(const std::string& bytes);

// NODE.DAB of the tree, one record per entry (node 1 first).
void write_nodes(const Tree& t, const std::vector<Node>& nodes);
Node read_node(const Tree& t, int n);

// DATA/MSGS/N%03d.MSG of the tree.
std::string node_msg_path(const Tree& t, int n);

// What another node's program does: append under an exclusive share, then
// set the announcing bit under the record's lock.
void leave_node_message(const Tree& t, int node, const std::string& text);
// Sets or clears flag bits on a record under its lock, as the host does.
void change_node_flags(const Tree& t, int node, uint16_t set, uint16_t clear);

}  // namespace e2e
