// The sysop guide docs/hosts.md, tested: each host's wrapper is read from
// the guide, put into a throwaway BBS tree and started the way that host
// starts a door, with its drop file as that host writes it.
#include <sys/stat.h>

#include <cstdio>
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

// The value of `key:` in an hjson block, to the end of its line.
std::string hjsonvalue(const std::string& block, const std::string& key) {
    const size_t at = block.find("\n        " + key + ": ");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 11;
    return block.substr(from, block.find('\n', from) - from);
}

// ENiGMA½: the entry as the guide gives it, no wrapper: its command, its
// arguments with the drop file's path, its working directory; 546 minutes
// and ANSI as it writes them, a sysop's level 255.
TEST(HostsGuide, EnigmaEntryWithTheDropFilePath) {
    Tree t;
    bare_tree(t);
    const std::string drop = t.root() + "/host/drop/node1/door32.sys";
    write_file(drop, "2\r\n-1\r\n115200\r\nOther BBS\r\n7\r\nTest Q. Caller\r\nTest Caller\r\n255\r\n546\r\n1\r\n1\r\n");
    const std::string text = section("ENiGMA");
    EXPECT_NE(text.find("`config/menus/<board>-doors.hjson`"), std::string::npos);
    EXPECT_EQ(block(text, "sh"), "") << "no wrapper";
    const std::string entry = block(text, "hjson");
    EXPECT_EQ(hjsonvalue(entry, "dropFileType"), "DOOR32");
    EXPECT_EQ(hjsonvalue(entry, "io"), "stdio");
    EXPECT_EQ(entry.find("UTF8"), std::string::npos);
    EXPECT_EQ(entry.find("{dropFileDir}"), std::string::npos);
    const std::string cmd = hjsonvalue(entry, "cmd"), cwd = hjsonvalue(entry, "cwd");
    ASSERT_EQ(cmd, "/usr/bin/kvnotes");
    ASSERT_EQ(cwd, "/bbs/xtrn/kvnotes");
    // The arguments, each quoted, as abracadabra passes them.
    std::vector<std::string> args;
    const std::string list = hjsonvalue(entry, "args");
    for (size_t q = list.find('"'); q != std::string::npos; q = list.find('"', list.find('"', q + 1) + 1))
        args.push_back(replaced(list.substr(q + 1, list.find('"', q + 1) - q - 1), "{dropFilePath}", drop));
    ASSERT_EQ(args, (std::vector<std::string>{"/NOASK", drop}));
    // The menu item that reaches the entry.
    const size_t item = text.find("action: @menu:doorKvnotes\n");
    EXPECT_NE(item, std::string::npos);
    DoorRun r = run_for(t);
    r.sbbsnode = std::nullopt;
    r.cwd = replaced(cwd, "/bbs/xtrn/kvnotes", t.bbs());
    r.args = args;
    expectcall(t, r, 7, "Test Caller");
}

// WWIV: the chain's command line run by /bin/bash -c from the BBS
// directory, %R the door.sys it wrote with its other drop files into the
// node's temp directory, given whole or relative to the BBS directory.
TEST(HostsGuide, WwivChainWithDoorSys) {
    Tree t;
    bare_tree(t);
    const std::string text = section("WWIV");
    const std::string chain = block(text, "json");
    EXPECT_NE(chain.find("\"exec_mode\": \"STDIO\""), std::string::npos) << chain;
    const std::string key = "\"filename\": \"";
    const size_t at = chain.find(key);
    ASSERT_NE(at, std::string::npos) << chain;
    std::string filename = chain.substr(at + key.size(), chain.find('"', at + key.size()) - at - key.size());
    ASSERT_NE(filename.find("%R"), std::string::npos) << filename;
    const std::string root = t.root() + "/wwiv";
    const std::string temp = root + "/e/1/temp/";
    // WWIV writes all six at once; the door is given door.sys.
    std::vector<std::string> doorsys = {"COM1:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", "Dana Tester"};
    doorsys.resize(52, "0");
    doorsys[14] = "10";
    doorsys[17] = "480";
    doorsys[18] = "8";
    doorsys[19] = "GR";
    doorsys[20] = "25";
    doorsys[25] = "2";
    doorsys[35] = "DOOR TESTER";
    std::string text_sys;
    for (const auto& l : doorsys) text_sys += l + "\r\n";
    write_file(temp + "door.sys", text_sys);
    write_file(temp + "door32.sys", "0\n6\n38400\nWWIV 5.9.0\n2\nDana Tester\nDOOR TESTER\n10\n480\n1\n1\n");
    write_file(temp + "dorinfo1.def", "WWIV\r\nSYS\r\nOP\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nDana\r\nTester\r\n"
                                      "Town\r\n1\r\n10\r\n8\r\n-1\r\n");
    for (const std::string& r_code : {temp + "door.sys", std::string("e/1/temp/door.sys")}) {
        SCOPED_TRACE(r_code);
        if (t.exists("KVNOTES.USR")) t.remove("KVNOTES.USR");
        std::string line = replaced(filename, "%R", r_code);
        line = replaced(line, "/bbs/xtrn/kvnotes", t.bbs());
        wrapper(t, "WWIV", "/no/host/dir");
        line = replaced(line, t.bbs() + "/wwiv.sh", t.root() + "/wrapper.sh");
        DoorRun r = run_for(t);
        r.program = "/bin/bash";
        r.args = {"-c", line};
        r.sbbsnode = std::nullopt;
        r.cwd = root;
        expectcall(t, r, 2, "DOOR TESTER");
    }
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
