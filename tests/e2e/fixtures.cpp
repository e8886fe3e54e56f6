/*
 * Lays out the files a call starts from, a full road tree or the same tree with the host's own
 * files swapped for a DOOR32.SYS.
 */
#include "tests/e2e/fixtures.h"

#include <cstdio>

namespace e2e {

namespace {

const char* const ROAD_NAMES[12] = {"GENERAL", "RULES", "NEWS", "FILES", "DOORS", "CHAT",
                                    "LINKS", "STAFF", "HOURS", "HISTORY", "NODES", "EVENTS"};

}  // namespace

std::string road_text(int n) { return "Bulletin " + std::to_string(n) + " text\r\n"; }

void road_tree(const Tree& t, const DropFile& d) {
    t.write_xtrn(d);
    std::string list;
    for (int n = 1; n <= 12; ++n) {
        list += std::string(ROAD_NAMES[n - 1]) + "\r\n";
        // Bulletins 3 and 12 are dated an hour after the caller's mark at T0, the rest a day
        // before it, so just those two are new.
        const bool fresh = n == 3 || n == 12;
        t.put(std::string(ROAD_NAMES[n - 1]) + ".ASC", road_text(n), fresh ? T0 + 3600 : T0 - 86400);
    }
    t.put("KVNOTES.LST", list);
    t.put("BULLETIN.ASC", "MENU SCREEN\r\n");
    std::string marks;
    // Six empty records put the mark at record 7, whatever d.user holds.
    for (int n = 1; n < 7; ++n) marks += mark_record("", 0);
    marks += mark_record(d.name, T0);
    t.put("KVNOTES.USR", marks);
}

std::string numbered_lines(int n) {
    std::string s;
    char b[24];
    for (int i = 1; i <= n; ++i) {
        std::snprintf(b, sizeof b, "Line %02d\r\n", i);
        s += b;
    }
    return s;
}

void door32_tree(const Tree& t, const std::string& comm_type, const std::string& handle) {
    road_tree(t);
    // XTRN.DAT has to go, as the door prefers it to a DOOR32.SYS beside it.
    std::remove((t.node(1) + "XTRN.DAT").c_str());
    std::remove((t.ctrl() + "NODE.DAB").c_str());
    std::remove((t.data() + "USER/NAME.DAT").c_str());
    // User 7 here matches the record road_tree filled.
    write_file(t.node(1) + "DOOR32.SYS", comm_type + "\r\n" + handle +
                                             "\r\n38400\r\nOther BBS 2.0\r\n7\r\nTest Q. Caller\r\n"
                                             "Test Caller\r\n50\r\n60\r\n1\r\n1\r\n");
}

}  // namespace e2e
