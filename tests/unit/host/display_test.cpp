// Whole-file display and the RIP question to the terminal.
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "host_fixture.h"
#include "tests/support/inchild.h"
#include "kit/output/output.h"

namespace {

// n lines "Line 0001 ..." each ending in CR LF.
std::string numberedlines(int n) {
    std::string s;
    char b[48];
    for (int i = 1; i <= n; ++i) {
        std::snprintf(b, sizeof b, "Line %04d of a long bulletin\r\n", i);
        s += b;
    }
    return s;
}

// True when another open of the file can take it exclusively now.
bool lockable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    const bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return ok;
}

class PrintfileTest : public HostTest {
protected:
    std::string show(const char* name) {
        std::string buf(name);
        printfile(buf.data());
        shown_name = buf;
        return fake::take_output();
    }
    std::string shown_name;
};

TEST_F(PrintfileTest, StartsOnAFreshLineUnlessTheScreenWasCleared) {
    tmp.write("BULL1.ASC", "Hello\r\nWorld\r\n");
    clearscreen();
    fake::take_output();
    EXPECT_EQ(show("BULL1.ASC"), "Hello\r\nWorld\r\n");

    sendstr("Menu");
    fake::take_output();
    EXPECT_EQ(show("BULL1.ASC"), "\r\nHello\r\nWorld\r\n");
}

TEST_F(PrintfileTest, EmptyFileShowsOnlyTheLineStart) {
    tmp.write("EMPTY.ASC", "");
    EXPECT_EQ(show("EMPTY.ASC"), "\r\n");
    ctx.at_top_of_screen = 1;
    EXPECT_EQ(show("EMPTY.ASC"), "");
}

TEST_F(PrintfileTest, ZeroByteEndsTheText) {
    tmp.write("NUL.ASC", std::string("before\0after", 12));
    ctx.at_top_of_screen = 1;
    EXPECT_EQ(show("NUL.ASC"), "before");
}

TEST_F(PrintfileTest, ControlCodesAreInterpreted) {
    tmp.write("PAUSE.ASC", "page one\x01Ppage two");
    ctx.at_top_of_screen = 1;
    fake::type("x");
    std::string out = show("PAUSE.ASC");
    EXPECT_EQ(out.rfind("page one", 0), 0u) << out;
    EXPECT_NE(out.find("[Hit a key]"), std::string::npos) << out;
    EXPECT_LT(out.find("[Hit a key]"), out.find("page two"));
    EXPECT_EQ(out.find('\x01'), std::string::npos);
    EXPECT_TRUE(fake::st.keys.empty());
}

TEST_F(PrintfileTest, AbortStopsTheFileButNotWhatFollows) {
    tmp.write("LONG.ASC", "part one\x01Ppart two\r\n");
    ctx.at_top_of_screen = 1;
    fake::type("\x03");   // Ctrl-C at the pause
    std::string out = show("LONG.ASC");
    EXPECT_EQ(out.rfind("part one", 0), 0u);
    EXPECT_EQ(out.find("part two"), std::string::npos) << out;
    EXPECT_EQ(ctx.abort_flag, 0);
    sendstr("Menu");
    EXPECT_EQ(fake::take_output(), "Menu");
}

TEST_F(PrintfileTest, NameIsUpperCasedInPlace) {
    tmp.write("BULL2.ASC", "upper");
    ctx.at_top_of_screen = 1;
    EXPECT_EQ(show("bull2.asc"), "upper");
    EXPECT_EQ(shown_name, "BULL2.ASC");

    EXPECT_EQ(show("missing.asc"), "File not Found: MISSING.ASC\r\n");
    EXPECT_EQ(shown_name, "MISSING.ASC");
}

TEST_F(PrintfileTest, LockedFileIsNotFoundAfterTheWarning) {
    tmp.write("BUSY.ASC", "text");
    OtherProcess other;
    other.hold(tmp.path + "BUSY.ASC", LOCK_EX);
    ctx.at_top_of_screen = 1;
    EXPECT_EQ(show("BUSY.ASC"), "\a\r\nNOPEN: ACCESS DENIED\r\n\aFile not Found: BUSY.ASC\r\n");
}

std::string readart(const std::string& relative) {
    std::ifstream f(std::string(KV_SOURCE_DIR "/tests/fixtures/ansi/") + relative, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST_F(PrintfileTest, ArtEndsAtTheEndOfFileMark) {
    struct Art {
        const char* dir;
        const char* file;
    } arts[] = {{"nail", "n-silove.ans"}, {"burps", "bs-ansilove.ans"}, {"cleaner", "cl!-al05.ans"}};
    for (const Art& art : arts) {
        SCOPED_TRACE(art.file);
        const std::string bytes = readart(std::string(art.dir) + "/" + art.file);
        // The copy goes with its licence.
        tmp.write("LICENSE", readart(std::string(art.dir) + "/LICENSE"));
        const size_t mark = bytes.find('\x1a');
        ASSERT_NE(mark, std::string::npos);
        ASSERT_NE(bytes.find("SAUCE00", mark), std::string::npos);
        tmp.write("ART.ANS", bytes);
        ctx.at_top_of_screen = 1;
        std::string out = show("ART.ANS");
        EXPECT_EQ(out.size(), mark);
        EXPECT_TRUE(out == bytes.substr(0, mark));
        EXPECT_EQ(out.find("SAUCE00"), std::string::npos);
    }
}

// Block by block, every byte goes out as the whole text through sendstr
// would send it: Ctrl-A codes across a block's end, a zero byte, the DOS
// end-of-file mark or the code Z in a later block, files of every length
// about one block.
TEST_F(PrintfileTest, BlocksSendWhatTheWholeTextWould) {
    constexpr size_t B = FILE_BLOCK_SIZE;
    auto text = [](size_t n) {
        std::string s;
        for (size_t i = 0; s.size() < n; i++) s += (i % 7 == 3 ? "\x01h\x01" "b" : "") + std::to_string(i) + " line\r\n";
        s.resize(n);
        return s;
    };
    auto with = [&](size_t n, size_t at, const std::string& bytes) {
        std::string s = text(n);
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    struct Case {
        const char* what;
        std::string file;
    } cases[] = {
        {"empty", ""},
        {"32,767 bytes", text(32767)},
        {"32,768 bytes", text(32768)},
        {"a Ctrl-A as the last byte", with(B, B - 1, "\x01")},
        {"a code split by the block's end", with(B + 1, B - 1, "\x01r")},
        {"pairs of Ctrl-A across the end", with(B + 40, B - 2, "\x01\x01\x01\x01x")},
        {"an odd run of Ctrl-A across the end", with(B + 40, B - 1, "\x01\x01\x01r")},
        {"a zero byte in the second block", with(3 * B, B + 100, std::string(1, '\0'))},
        {"the end-of-file mark in the third block", with(3 * B, 2 * B + 5, "\x1a")},
        {"the code Z in the second block", with(2 * B + 7, B + 3, "\x01Z")},
        {"a Ctrl-A and then the end-of-file mark", with(2 * B, B - 1, "\x01\x1a")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tmp.write("BIG.ASC", c.file);
        support::freshcall();
        ctx.term_flags = TERM_ANSI | TERM_COLOR;
        ctx.at_top_of_screen = 1;
        std::string whole = c.file.substr(0, c.file.find_first_of(std::string("\0\x1a", 2)));
        sendstr(whole.c_str());
        const std::string want = fake::take_output();
        support::freshcall();
        ctx.term_flags = TERM_ANSI | TERM_COLOR;
        ctx.at_top_of_screen = 1;
        EXPECT_TRUE(show("BIG.ASC") == want);
    }
}

// A Ctrl-C at a pause in a later block stops the file there; a file of one
// block is closed before it is shown, so nobody waits on it during a pause.
TEST_F(PrintfileTest, AbortInALaterBlockAndNoFileHeldAcrossAPause) {
    tmp.write("LONG.ASC", numberedlines(5000));
    ctx.screen_rows = 24;
    ctx.inactivity_warning = ctx.inactivity_timeout = 600;
    ctx.seconds_left = 6000;
    ctx.call_start = plat_time();
    ctx.at_top_of_screen = 1;
    // Pauses go by with a space until the third block, then Ctrl-C.
    fake::st.on_idle = [] {
        if (!fake::st.keys.empty()) return;
        fake::type(fake::st.out.size() > 2 * FILE_BLOCK_SIZE ? "\x03" : " ");
    };
    std::string out = show("LONG.ASC");
    EXPECT_GT(out.size(), 2 * FILE_BLOCK_SIZE);
    EXPECT_LT(out.size(), 2 * FILE_BLOCK_SIZE + 2000);
    EXPECT_EQ(ctx.abort_flag, 0);
    EXPECT_TRUE(lockable(tmp.path + "LONG.ASC"));

    tmp.write("SHORT.ASC", "one\x01Ptwo");
    bool free_at_pause = false;
    fake::st.on_idle = [&] {
        free_at_pause = lockable(tmp.path + "SHORT.ASC");
        fake::type("x");
    };
    show("SHORT.ASC");
    EXPECT_TRUE(free_at_pause);
}

// A sparse file of 4 GiB and 10 bytes, text at its start: shown within an
// address-space limit far below its size, and stopped with Ctrl-C at the
// first pause, in a child process so the limit stays there. Memory use
// does not grow with the file.
TEST_F(PrintfileTest, HugeSparseFileWithinABoundedAddressSpace) {
    const std::string text = numberedlines(100);
    tmp.write("HUGE.ASC", text);
    ASSERT_EQ(::truncate((tmp.path + "HUGE.ASC").c_str(), (off_t{1} << 32) + 10), 0);
    const std::string report = support::inchild([&] {
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        struct rlimit lim{};
        lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(pages) * 4096 + (64 << 20);
        struct rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        if (pages <= 0 || setrlimit(RLIMIT_AS, &lim) != 0) return std::string("no limit");
        ctx.screen_rows = 24;
        ctx.inactivity_warning = ctx.inactivity_timeout = 600;
        ctx.seconds_left = 6000;
        ctx.call_start = plat_time();
        ctx.at_top_of_screen = 1;
        fake::type("\x03");
        char name[] = "HUGE.ASC";
        printfile(name);
        getrusage(RUSAGE_SELF, &after);
        return std::to_string(after.ru_maxrss - before.ru_maxrss) + "|" + fake::st.out;
    });
    const size_t bar = report.find('|');
    ASSERT_NE(bar, std::string::npos) << report;
    // Peak resident memory grew by less than a megabyte (kilobytes).
    EXPECT_LT(std::stol(report.substr(0, bar)), 1024);
    const std::string out = report.substr(bar + 1);
    EXPECT_EQ(out.rfind(text.substr(0, text.find("Line 0024")), 0), 0u) << out.substr(0, 200);
    EXPECT_NE(out.find("[Hit a key]"), std::string::npos);
    EXPECT_EQ(out.find("Line 0024"), std::string::npos);
    EXPECT_EQ(out.find("PRINTFILE"), std::string::npos);
}

class DetectripTest : public HostTest {};

constexpr const char* kQuery = "\r\x1b[!_\x1b[0t_\x1b[6n\r            \r";

TEST_F(DetectripTest, ReplyDecidesTheRipFlag) {
    struct Case {
        std::string reply;
        bool rip;
        size_t left;   // keys still waiting afterwards
    } cases[] = {
        {"RIPSCRIP015400\r", true, 0},
        {"", false, 0},
        {"\x1b[?1;0c", false, 0},
        {"ripscrip015400", false, 0},
        {std::string(112, '.') + "RIPSCRIP", true, 0},
        {std::string(120, '.') + "RIPSCRIP01", false, 10},
        {std::string(113, '.') + "RIPSCRIP", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        support::freshcall();
        ctx.term_flags = TERM_ANSI;
        fake::type(c.reply);
        detectrip();
        EXPECT_EQ(ctx.term_flags, c.rip ? TERM_ANSI | TERM_RIP : TERM_ANSI);
        EXPECT_EQ(fake::st.keys.size(), c.left);
        EXPECT_EQ(fake::take_output(), kQuery);
    }
}

// A Ctrl-C typed ahead, or the break key during the probe's wait, ends the
// wait at once and leaves no abort behind; the keys after it stay waiting.
TEST_F(DetectripTest, CtrlCOrTheBreakKeyEndsTheWait) {
    for (bool typed : {true, false}) {
        SCOPED_TRACE(typed ? "Ctrl-C typed ahead" : "break key");
        support::freshcall();
        ctx.term_flags = TERM_ANSI;
        plat_set_break_handler(onbreak);
        if (typed) {
            fake::type("RIP\x03SCRIP");
        } else {
            fake::st.on_idle = [] {
                if (fake::st.releases == 3) fake::press_break();
            };
        }
        detectrip();
        // The half second, the three letters before it, and no more.
        EXPECT_LE(fake::st.ticks, 12u);
        EXPECT_EQ(ctx.term_flags, TERM_ANSI);
        EXPECT_EQ(ctx.abort_flag, 0);
        EXPECT_EQ(fake::st.keys.size(), typed ? 5u : 0u);
        fake::take_output();
        sendstr("first screen");
        EXPECT_EQ(fake::take_output(), "first screen");
    }
}

TEST_F(DetectripTest, WaitsHalfASecondBeforeReading) {
    // The reply comes in only after the half-second wait has begun.
    fake::st.on_idle = [] {
        if (fake::st.releases == 5) fake::type("RIPSCRIP");
    };
    detectrip();
    EXPECT_EQ(ctx.term_flags & TERM_RIP, TERM_RIP);
    EXPECT_GE(fake::st.releases, 9);
}

// What the probe left for the first prompt: the key-ahead ring.
std::string keyahead() {
    std::string k;
    for (uint16_t i = ctx.key_ahead_out; i != ctx.key_ahead_in; i = static_cast<uint16_t>((i + 1) & 0xFF))
        k += static_cast<char>(ctx.key_ahead[i]);
    return k;
}

constexpr const char* kReport = "\x1b[24;1R";

// Every answering terminal sends a cursor report, after its RIP reply if it
// has one: the report ends the wait at once. Keys typed around the answers
// are kept for the first prompt; what follows the report stays waiting.
TEST_F(DetectripTest, ACursorReportEndsTheWaitAndTypedKeysAreKept) {
    struct Case {
        std::string answer;
        bool rip;
        std::string kept;
        size_t left;
    } cases[] = {
        {kReport, false, "", 0},
        {std::string("RIPSCRIP015400") + kReport, true, "", 0},
        {std::string("RIPSCRIP015400\r") + kReport, true, "", 0},
        {std::string("1\r") + kReport + "Y", false, "1\r", 1},
        {std::string("RRIPSCRIP015400") + kReport, true, "R", 0},
        {std::string("RIPSCRIX") + kReport, false, "RIPSCRIX", 0},
        {std::string("RIPSCRIP01540012") + kReport, true, "12", 0},
        {std::string("RIP") + kReport + "SCRIP", false, "RIP", 5},
        {std::string("\x1b[A") + kReport, false, "\x1b[A", 0},
        {std::string("\x1b") + kReport, false, "\x1b", 0},
        {std::string("\x1b[12;40") + "x" + kReport, false, "\x1b[12;40x", 0},
        {std::string("\x1b[") + std::string(20, '1') + kReport, false, "\x1b[" + std::string(20, '1'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        support::freshcall();
        ctx.term_flags = TERM_ANSI;
        fake::type(c.answer);
        detectrip();
        EXPECT_EQ(ctx.term_flags, c.rip ? TERM_ANSI | TERM_RIP : TERM_ANSI);
        EXPECT_EQ(fake::st.releases, 0);
        EXPECT_EQ(keyahead(), c.kept);
        EXPECT_EQ(fake::st.keys.size(), c.left);
        EXPECT_EQ(ctx.cursor_report_due, 0);
        EXPECT_EQ(fake::take_output(), kQuery);
    }
}

// An answer that comes over a slow link ends the wait the moment its report
// is in; no answer at all waits the half second and one more tick, as the
// probe always has, and leaves the report due.
TEST_F(DetectripTest, TheWaitLastsUntilTheReportOrTheHalfSecond) {
    struct Case {
        int at;   // the release after which the answer arrives; 0 never
        std::string answer;
        int releases;
        bool rip;
        bool due;   // a report may still come
        std::string kept;
    } cases[] = {
        {2, kReport, 2, false, false, ""},
        {3, std::string("RIPSCRIP015400") + kReport, 3, true, false, ""},
        {10, kReport, 10, false, false, ""},
        {11, kReport, 10, false, true, ""},
        {0, "", 10, false, true, ""},
        {4, "RIPSCRIP015400", 10, true, true, ""},
        {9, "1\x1b", 10, false, true, "1\x1b"},
        {9, "RIPS", 10, false, true, "RIPS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        support::freshcall();
        ctx.term_flags = TERM_ANSI;
        fake::st.on_idle = [&c] {
            if (fake::st.releases == c.at) fake::type(c.answer);
        };
        detectrip();
        fake::st.on_idle = nullptr;
        EXPECT_EQ(fake::st.releases, c.releases);
        EXPECT_EQ(ctx.term_flags & TERM_RIP, c.rip ? TERM_RIP : 0);
        EXPECT_EQ(ctx.cursor_report_due, c.due ? 1 : 0);
        EXPECT_EQ(keyahead(), c.kept);
    }
}

}  // namespace
