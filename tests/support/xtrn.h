// XTRN.DAT for the trees of the end-to-end tests and the benchmarks, from
// the one layout the shell trees use too (scripts/xtrn.layout, read from
// the source tree named by KV_SOURCE_DIR).
#pragma once

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace support {

// What varies from call to call; the layout holds the rest.
struct Xtrn {
    std::string name = "Test Caller";
    std::string real_name = "Real Name";
    std::string sysop = "The Sysop";
    std::string control_dir, data_dir;   // with their trailing separators
    int node_count = 4;
    int node_number = 1;
    long seconds_left = 3600;
    std::string ansi = "Y";   // Y colour, M mono, anything else plain
    int rows = 24;
    int level = 50;
    unsigned user = 7;
    int com_port = 0;
    long carrier = 0;
    std::vector<std::string> programs;
    std::string exemptions, restrictions;
};

// The file's bytes, or "" when the layout cannot be read.
inline std::string xtrntext(const Xtrn& x, const std::string& source_dir = KV_SOURCE_DIR) {
    const std::map<std::string, std::string> values = {
        {"NAME", x.name},
        {"REAL_NAME", x.real_name},
        {"SYSOP", x.sysop},
        {"CONTROL_DIR", x.control_dir},
        {"DATA_DIR", x.data_dir},
        {"NODE_COUNT", std::to_string(x.node_count)},
        {"NODE_NUMBER", std::to_string(x.node_number)},
        {"SECONDS_LEFT", std::to_string(x.seconds_left)},
        {"ANSI", x.ansi},
        {"ROWS", std::to_string(x.rows)},
        {"LEVEL", std::to_string(x.level)},
        {"USER", std::to_string(x.user)},
        {"COM_PORT", std::to_string(x.com_port)},
        {"CARRIER", std::to_string(x.carrier)},
        {"EXEMPTIONS", x.exemptions},
        {"RESTRICTIONS", x.restrictions},
    };
    std::ifstream in(source_dir + "/scripts/xtrn.layout");
    std::string text, line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#') continue;
        if (line == "$PROGRAMS") {
            text += std::to_string(x.programs.size()) + "\r\n";
            for (const auto& p : x.programs) text += p + "\r\n";
            continue;
        }
        if (!line.empty() && line[0] == '$') {
            auto v = values.find(line.substr(1));
            line = v == values.end() ? "" : v->second;
        }
        text += line + "\r\n";
    }
    return text;
}

}  // namespace support
