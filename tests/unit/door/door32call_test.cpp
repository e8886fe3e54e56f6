// A whole call on a host that writes DOOR32.SYS: one node, no node or name
// files, and the multinode hot keys answered by a notice once.
#include <unistd.h>

#include <cstdlib>

#include "tests/support/keyscript.h"
#include "tests/unit/door/door_fixture.h"

namespace {

using doortest::BASE_TIME;
using doortest::count;
using doortest::DoorTest;
using doortest::markrecord;

// A whole call with the node directory as its argument. These calls end
// by returning: an exit is a failure, shown with what caller and host saw.
int callinnode(std::string node_dir) {
    std::string arg0 = "kvnotes";
    char* argv[] = {arg0.data(), node_dir.data(), nullptr};
    int status = -1;
    const int exited = support::exitstatus([&] { status = doormain(2, argv); });
    if (exited != support::RETURNED)
        ADD_FAILURE() << "ended with status " << exited << "\n" << fake::st.stdout_text << fake::st.out;
    return status;
}

const std::string NOTICE = "\r\nWho's online and node messages are not available on this host.\r\n";

TEST_F(DoorTest, Door32CallAnswersTheHotKeysOnceAndTouchesNoNodeFile) {
    unsetenv("SBBSNODE");
    dir.write("node1/DOOR32.SYS", "0\r\n0\r\n0\r\nOther BBS\r\n7\r\nAlice Smith\r\nALICE\r\n20\r\n60\r\n0\r\n1\r\n");
    // ^AS in the menu screen would run the node sync on this host's own.
    dir.write("BULLETIN.ASC", "[menu]\001S\r\n");
    dir.write("KVNOTES.LST", "ONE\r\n");
    file("ONE.ASC", "[one]\r\n", BASE_TIME + 2);
    std::vector<std::string> opened;
    fake::st.on_open = [&](const char* path) { opened.push_back(path); };
    // Keys only once the greeting is out, so the RIP probe takes none. At
    // the menu: who's online, send a message, who's online again, quit.
    support::KeyScript keys;
    keys = {{"(Y/n)", "Y"}, {"Quit]: ", "\x15\x10\x15Q"}};
    keys.install();
    const int status = callinnode(dir.path + "node1");
    fake::st.on_idle = nullptr;
    fake::st.on_open = nullptr;
    const std::string out = fake::take_output();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(count(out, NOTICE), 1u) << out;
    EXPECT_NE(out.find("[menu]\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("New Bulletins: 1\r\n"), std::string::npos) << out;
    for (const auto& p : opened) {
        EXPECT_EQ(p.find("NODE.DAB"), std::string::npos) << p;
        EXPECT_EQ(p.find("NAME.DAT"), std::string::npos) << p;
        EXPECT_EQ(p.find("MSGS"), std::string::npos) << p;
    }
    EXPECT_EQ(ctx.node_file, -1);
    EXPECT_EQ(dir.read("KVNOTES.USR"), std::string(6 * 29, '\0') + markrecord("ALICE", plat_time()));
}

// DOOR32.SYS says whether the terminal shows RIP: the door asks nothing and
// waits for nothing. DOOR.SYS and DORINFOn.DEF cannot say it, so there the
// probe asks and waits, and the key typed meanwhile answers the greeting.
TEST_F(DoorTest, OnlyADropFileThatCannotSayRipGetsTheProbe) {
    const std::string door32 = "0\r\n0\r\n0\r\nOther BBS\r\n7\r\nAlice Smith\r\nALICE\r\n20\r\n60\r\n";
    std::string doorsys;
    for (const char* l : {"COM1:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", "Joe Q. Public", "Home Town",
                          "555 555-1212", "555 555-1213", "SECRET", "20", "12", "12/24/26", "5400", "90", "GR",
                          "30", "Y", "1,2,3", "1", "12/31/99", "7", "Z", "0", "0", "0", "9999"})
        doorsys += std::string(l) + "\r\n";
    const std::string dorinfo =
        "Other BBS\r\nSYS\r\nOP\r\nCOM0\r\n38400 BAUD,N,8,1\r\n0\r\nJOE\r\nPUBLIC\r\nHome Town\r\n1\r\n20\r\n45\r\n";
    struct Case {
        const char* file;
        std::string text;
        bool probed;
        uint8_t rip;
    } cases[] = {
        {"DOOR32.SYS", door32 + "0\r\n1\r\n", false, 0},
        {"DOOR32.SYS", door32 + "1\r\n1\r\n", false, 0},
        {"DOOR32.SYS", door32 + "3\r\n1\r\n", false, TERM_RIP},
        {"DOOR.SYS", doorsys, true, 0},
        {"DORINFO1.DEF", dorinfo, true, 0},
    };
    unsetenv("SBBSNODE");
    dir.write("KVNOTES.LST", "ONE\r\n");
    file("ONE.ASC", "[one]\r\n", BASE_TIME + 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.text.substr(c.text.size() - 6));
        SetUp();
        for (const char* f : {"DOOR32.SYS", "DOOR.SYS", "DORINFO1.DEF"}) ::unlink((dir.path + "node1/" + f).c_str());
        dir.write(std::string("node1/") + c.file, c.text);
        fake::type("N");
        const int status = callinnode(dir.path + "node1");
        const std::string out = fake::take_output();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out.find("\x1b[!_") != std::string::npos, c.probed) << out;
        EXPECT_EQ(out.find("\x1b[6n") != std::string::npos, c.probed) << out;
        // The probe's half second of ticks, or none at all.
        EXPECT_EQ(fake::st.releases, c.probed ? 10 : 0);
        EXPECT_EQ(ctx.term_flags & TERM_RIP, c.rip);
        EXPECT_NE(out.find("No\r\n", out.find("(Y/n) ? ")), std::string::npos) << out;
    }
}

}  // namespace
