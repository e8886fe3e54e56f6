// The sysop guide docs/hosts.md, tested: each host's wrapper is read from
// the guide, put into a throwaway BBS tree and started the way that host
// starts a door, with its drop file as that host writes it.
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/fixtures.h"
#include "tests/e2e/harness.h"

namespace e2e {
namespace {

std::string guide() {
    std::ifstream f(KV_SOURCE_DIR "/docs/hosts.md");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The text of the guide's section whose heading starts with `heading`.
std::string section(const std::string& heading) {
    const std::string g = guide();
    const size_t at = g.find("\n## " + heading);
    if (at == std::string::npos) return "";
    const size_t end = g.find("\n## ", at + 1);
    return g.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The body of the section's first code block of that language.
std::string block(const std::string& text, const std::string& lang) {
    const size_t at = text.find("```" + lang + "\n");
    if (at == std::string::npos) return "";
    const size_t from = at + lang.size() + 4;
    return text.substr(from, text.find("```", from) - from);
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// The guide's wrapper in the tree: the bulletin directory and the host's
// paths replaced by the tree's.
std::string wrapper(const Tree& t, const std::string& heading, const std::string& host_dir) {
    std::string w = block(section(heading), "sh");
    EXPECT_TRUE(w.starts_with("#!/bin/sh\n")) << heading << ": " << w;
    w = replaced(w, "/bbs/xtrn/kvnotes", t.bbs());
    w = replaced(w, host_dir, t.root() + "/host");
    const std::string path = t.root() + "/wrapper.sh";
    write_file(path, w);
    chmod(path.c_str(), 0755);
    return path;
}

void bare_tree(const Tree& t) {
    road_tree(t);
    std::remove((t.node(1) + "XTRN.DAT").c_str());
    std::remove((t.ctrl() + "NODE.DAB").c_str());
    std::remove((t.data() + "USER/NAME.DAT").c_str());
}

// A caller who sees the menu (the wrappers pass /NOASK) and quits: the
// whole call on standard output, nothing on standard error, the mark in
// record `record` under `name`.
void expectcall(const Tree& t, DoorRun r, int record, const std::string& name) {
    r.screen_on_stdout = true;
    r.steps = {{MENU, "Q"}};
    Result res = run(r);
    ASSERT_TRUE(ended_ok(res)) << describe(res);
    EXPECT_EQ(res.err, "");
    // The menu screen of the bulletin directory, and the mark left there.
    EXPECT_TRUE(in_order(plain(res.out), {"MENU SCREEN", MENU_PROMPT, "Q\r\n", TITLE})) << show(res.out);
    auto m = mark_at(t.get("KVNOTES.USR"), record);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->name, name);
    EXPECT_GT(m->time, T0);
}

const std::string DOOR32 = "0\r\n0\r\n38400\r\nOther BBS\r\n7\r\nTest Q. Caller\r\nTest Caller\r\n50\r\n60\r\n1\r\n1\r\n";

// Envy: its own directory, the node number alone, door32.sys in lower
// case under <temp path>/<node>/.
TEST(HostsGuide, EnvyWrapperWithTheNodeNumber) {
    Tree t;
    bare_tree(t);
    write_file(t.root() + "/host/temp/1/door32.sys", DOOR32);
    const std::string entry = section("Envy");
    EXPECT_NE(entry.find("| Command | `/bbs/xtrn/kvnotes/envy.sh` |"), std::string::npos);
    EXPECT_NE(entry.find("| Wiring | standard input and output |"), std::string::npos);
    DoorRun r = run_for(t);
    r.program = wrapper(t, "Envy", "/bbs/envy");
    r.sbbsnode = std::nullopt;
    r.cwd = t.root() + "/host";
    r.args = {"1"};
    expectcall(t, r, 7, "Test Caller");
}

// ENiGMA½: the drop file's path as the entry's argument, 546 minutes and
// ANSI as it writes them, a sysop's level 255.
TEST(HostsGuide, EnigmaWrapperWithTheDropFilePath) {
    Tree t;
    bare_tree(t);
    const std::string drop = t.root() + "/host/drop/node1/DOOR32.SYS";
    write_file(drop, "2\r\n-1\r\n115200\r\nOther BBS\r\n7\r\nTest Q. Caller\r\nTest Caller\r\n255\r\n546\r\n1\r\n1\r\n");
    const std::string entry = block(section("ENiGMA"), "hjson");
    EXPECT_NE(entry.find("cmd: /bbs/xtrn/kvnotes/enigma.sh"), std::string::npos) << entry;
    EXPECT_NE(entry.find("args: [ \"{dropFilePath}\" ]"), std::string::npos) << entry;
    EXPECT_NE(entry.find("io: stdio"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("UTF8"), std::string::npos);
    DoorRun r = run_for(t);
    r.program = wrapper(t, "ENiGMA", "/bbs/enigma");
    r.sbbsnode = std::nullopt;
    r.cwd = t.root() + "/host";
    r.args = {drop};
    expectcall(t, r, 7, "Test Caller");
}

// Any other host: the node directory, or the drop file, as the argument.
TEST(HostsGuide, GenericWrapperWithTheNodeDirectoryOrTheDropFile) {
    Tree t;
    bare_tree(t);
    std::vector<std::string> doorsys = {"COM1:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", "Door Sys Caller"};
    doorsys.resize(31, "0");
    doorsys[14] = "20";
    doorsys[17] = "3600";
    doorsys[18] = "60";
    doorsys[19] = "GR";
    doorsys[20] = "24";
    doorsys[25] = "9";
    std::string text;
    for (const auto& l : doorsys) text += l + "\r\n";
    write_file(t.node(1) + "DOOR.SYS", text);
    DoorRun r = run_for(t);
    r.program = wrapper(t, "Other hosts", "/no/host/dir");
    r.sbbsnode = std::nullopt;
    r.cwd = "/";
    r.args = {t.node(1)};
    expectcall(t, r, 9, "Door Sys Caller");

    std::remove((t.node(1) + "DOOR.SYS").c_str());
    write_file(t.node(1) + "DORINFO1.DEF", "BBS\r\nSYS\r\nOP\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nTEST\r\nCALLER\r\n"
                                            "Town\r\n1\r\n20\r\n60\r\n-1\r\n");
    r.args = {t.node(1) + "DORINFO1.DEF"};
    expectcall(t, r, 8256, "TEST CALLER");
}

}  // namespace
}  // namespace e2e
