// The bytes of the files the host leaves for the door, as tests write
// them: NODE.DAB records, USER\NAME.DAT records and line-by-line drop files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/multinode/multinode.h"

namespace support {

// One node record as NODE.DAB holds it.
std::string recordbytes(const NodeRecord& r);
// NODE.DAB with these records, node 1 first.
std::string nodefile(const std::vector<NodeRecord>& records);

// One USER\NAME.DAT record: the name cut to width, ETX filler, CR LF.
std::string namerecord(const std::string& name, size_t width);
// NAME.DAT with these users, by number from 1.
std::string namefile(const std::vector<std::string>& names, size_t width = 25);

// A drop file of the first count lines, each ended with eol.
std::string droplines(const std::vector<std::string>& lines, const std::string& eol = "\r\n",
                      size_t count = SIZE_MAX);

}  // namespace support
