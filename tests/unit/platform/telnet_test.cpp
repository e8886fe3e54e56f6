// The telnet state machine, byte case by byte case: what becomes a key,
// what is answered, and what NAWS says. Every case is also fed one byte
// per call, since a read may end anywhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/telnet.h"

namespace {

// Both strings hold raw bytes and may contain NULs, so they are measured by length and not read as
// C strings.
struct Decoded {
    std::string keys;
    std::string replies;
};

// Callback for telnet_input. The void pointer must be a std::string, here the replies of the
// Decoded being filled. It appends, so answers given over several calls stay in the order they
// were sent.
void collect(const uint8_t* p, size_t n, void* arg) {
    static_cast<std::string*>(arg)->append(reinterpret_cast<const char*>(p), n);
}

// Feeds the whole input in one call. telnet_input works in place: the keys end up at the front of
// the buffer and the return value says how many there are. That is why the input is copied first
// and the rest of the buffer is cut off.
Decoded whole(TelnetState* t, const std::string& in) {
    Decoded d;
    std::string buf = in;
    const size_t n = telnet_input(t, reinterpret_cast<uint8_t*>(buf.data()), buf.size(), collect, &d.replies);
    d.keys = buf.substr(0, n);
    return d;
}

// Feeds one byte per call, so whatever spans bytes, such as a half-read command or a CR waiting
// for its LF, has to survive in the TelnetState between calls.
Decoded bytewise(TelnetState* t, const std::string& in) {
    Decoded d;
    for (char c : in) {
        TelnetReply r;
        const int key = telnet_rx(t, static_cast<uint8_t>(c), &r);
        d.replies.append(reinterpret_cast<const char*>(r.bytes), r.len);
        // A negative result means the byte gave no key. Zero has to pass, because a NUL on its own
        // is a key.
        if (key >= 0) d.keys.push_back(static_cast<char>(key));
    }
    return d;
}

// Makes control bytes readable in a failure message: CR and 0xFF become "0D FF ". The loop
// variable is unsigned, since a signed char 0xFF would print as FFFFFFFF and not fit the four-byte
// buffer.
std::string hex(const std::string& s) {
    std::string o;
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02X ", c);
        o += b;
    }
    return o;
}

const std::string IAC = "\xFF", WILL = "\xFB", WONT = "\xFC", DO = "\xFD", DONT = "\xFE", SB = "\xFA", SE = "\xF0";
// BINARY is option 0 and needs the count constructor: a std::string made from the literal "\0"
// would stop at the NUL and be empty.
const std::string TTYPE = "\x18", NAWS = "\x1F", ECHO_ = std::string(1, '\x01'), SGA = "\x03", BINARY = std::string(1, '\0');
// A NAWS subnegotiation as a client sends it: a size byte 255 doubled.
std::string naws(int cols, int rows) {
    std::string s = IAC + SB + NAWS;
    // Sizes go out high byte first, two bytes each. naws(255, 30) gives 00 FF FF 00 1E between the
    // header and IAC SE. The values are ints, so the comparison with 0xFF works even where char is
    // signed.
    for (int b : {cols >> 8, cols & 0xFF, rows >> 8, rows & 0xFF}) {
        s += char(b);
        if (b == 0xFF) s += IAC;
    }
    return s + IAC + SE;
}

TEST(Telnet, ByteCases) {
    struct Case {
        const char* what;
        std::string in, keys, replies;
        // Cases that leave this out also check that rows is still 0 at the end.
        int rows = 0;   // NAWS after the input
    };
    // Inputs with a NUL inside give their length explicitly. Some literals are split because an
    // escape would otherwise swallow the next character: "\xFFb" would read as one hex escape, and
    // "\02" as one octal one.
    const std::vector<Case> cases = {
        {"plain keys", "ab 3\x1b[A", "ab 3\x1b[A", ""},
        {"IAC IAC is the byte 0xFF", "a" + IAC + IAC + "b", "a\xFF" "b", ""},
        {"CR NUL is CR", std::string("1\r\0" "2", 4), "1\r2", ""},
        {"CR LF is CR", "1\r\n2", "1\r2", ""},
        {"CR alone and CR CR LF", "\rx\r\r\n", "\rx\r\r", ""},
        {"a bare LF is Enter, a NUL on its own stays", std::string("6\n\0\n\n", 5), std::string("6\r\0\r\r", 5), ""},
        {"a command between CR and its LF", "\r" + IAC + "\xF1" + "\n" + "k", "\rk", ""},
        {"CR then IAC IAC", "\r" + IAC + IAC, "\r\xFF", ""},
        {"an LF after CR and IAC IAC is its own Enter", "\r" + IAC + IAC + "\n", "\r\xFF\r", ""},
        {"a client's first words", IAC + WILL + TTYPE + IAC + WILL + NAWS + IAC + DO + ECHO_ + IAC + DO + SGA,
         "", IAC + DONT + TTYPE},
        {"NAWS 80x24", naws(80, 24) + "k", "k", "", 24},
        {"NAWS 100x30 after 80x24", naws(80, 24) + naws(100, 30), "", "", 30},
        {"NAWS with IAC IAC in it", naws(255, 30), "", "", 30},
        {"NAWS of unknown size", naws(0, 0), "", "", 0},
        {"short NAWS is ignored", IAC + SB + NAWS + std::string("\0\x50\0", 3) + IAC + SE + "k", "k", ""},
        {"long NAWS is ignored", IAC + SB + NAWS + std::string(40, '\x10') + IAC + SE + "k", "k", ""},
        {"a 260-byte NAWS is no window", naws(80, 24) + IAC + SB + NAWS + std::string(260, '\x05') + IAC + SE, "", "",
         24},
        {"a 17-byte TTYPE leaves the next LF its own", IAC + SB + TTYPE + std::string(1, '\0') + std::string(16, 'a') + IAC +
         SE + "\n", "\r", ""},
        {"terminal type is skipped", IAC + SB + TTYPE + std::string("\0xterm", 6) + IAC + SE + "k", "k", ""},
        {"subnegotiation cut by a command", IAC + SB + NAWS + std::string("\0\x50", 2) + IAC + WILL + ECHO_ + "k", "k",
         IAC + DONT + ECHO_},
        {"other commands carry no key", IAC + "\xF1" + IAC + "\xF9" + IAC + "\xF6" + IAC + "\xF2" + IAC + "\xF4" + "k",
         "k", ""},
        // Agreement: each change answered once, the same request again not.
        // NAWS and BINARY may have been settled by the host: the first
        // WILL or DO is its late acknowledgement, the first WONT or DONT
        // turns off what may be on.
        {"WILL NAWS twice", IAC + WILL + NAWS + IAC + WILL + NAWS, "", ""},
        {"WONT NAWS after WILL, then again", IAC + WILL + NAWS + IAC + WONT + NAWS + IAC + WONT + NAWS, "",
         IAC + DONT + NAWS},
        {"WONT NAWS the host agreed to, then WILL NAWS", IAC + WONT + NAWS + IAC + WILL + NAWS, "",
         IAC + DONT + NAWS + IAC + DO + NAWS},
        {"DONT BINARY the host agreed to, then again", IAC + DONT + BINARY + IAC + DONT + BINARY, "",
         IAC + WONT + BINARY},
        {"WONT for what is off", IAC + WONT + TTYPE + IAC + WONT + ECHO_, "", ""},
        {"DO ECHO and SGA are in force", IAC + DO + ECHO_ + IAC + DO + SGA, "", ""},
        {"DONT ECHO, twice, then DO ECHO", IAC + DONT + ECHO_ + IAC + DONT + ECHO_ + IAC + DO + ECHO_, "",
         IAC + WONT + ECHO_ + IAC + WILL + ECHO_},
        {"DONT for what is off", IAC + DONT + TTYPE + IAC + DO + BINARY + IAC + DONT + BINARY + IAC + DONT + BINARY, "",
         IAC + WONT + BINARY},
        {"refused requests", IAC + DO + TTYPE + IAC + DO + NAWS + IAC + WILL + ECHO_ + IAC + WILL + "\x27", "",
         IAC + WONT + TTYPE + IAC + WONT + NAWS + IAC + DONT + ECHO_ + IAC + DONT + "\x27"},
        {"late acknowledgements of binary both ways, the client's SGA",
         IAC + DO + BINARY + IAC + WILL + BINARY + IAC + WILL + SGA, "", IAC + DO + SGA},
        {"binary turned off and asked for again", IAC + DO + BINARY + IAC + DONT + BINARY + IAC + DO + BINARY, "",
         IAC + WONT + BINARY + IAC + WILL + BINARY},
        {"keys around negotiation", "a" + IAC + DO + SGA + "b" + IAC + WILL + TTYPE + "c", "abc",
         IAC + DONT + TTYPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool split : {false, true}) {
            // Each pass needs a fresh state, since agreed options carry over. After WILL, WONT,
            // WONT NAWS the option is off, and a second pass on the same state would answer the
            // first WILL with DO.
            TelnetState t;
            telnet_start(&t);
            const Decoded d = split ? bytewise(&t, c.in) : whole(&t, c.in);
            EXPECT_EQ(hex(d.keys), hex(c.keys)) << (split ? "byte by byte" : "whole");
            EXPECT_EQ(hex(d.replies), hex(c.replies)) << (split ? "byte by byte" : "whole");
            EXPECT_EQ(t.rows, c.rows);
        }
    }
}

// A client that acknowledges every answer (DO for WILL, WONT for DONT...)
// gets no answer back: the exchange ends.
TEST(Telnet, AcknowledgedAnswersAreNotAnsweredAgain) {
    const std::string verbs = WILL + WONT + DO + DONT;
    for (char verb : verbs) {
        for (int opt = 0; opt < 256; opt++) {
            TelnetState t;
            telnet_start(&t);
            const Decoded first = whole(&t, IAC + verb + char(opt));
            // No answer means there is nothing to acknowledge, as with DO ECHO, which is already
            // in force.
            if (first.replies.empty()) continue;
            // An answer is IAC, verb, option. This is an ASSERT because the next line indexes into
            // it.
            ASSERT_EQ(first.replies.size(), 3u);
            const char answer = first.replies[1];
            // Picks the verb that agrees with the answer; the last branch is WONT, acknowledged by
            // DONT. For example, DO TTYPE is refused with WONT TTYPE, the client sends DONT TTYPE,
            // and that must stay unanswered.
            const char ack = answer == DO[0] ? WILL[0] : answer == DONT[0] ? WONT[0] : answer == WILL[0] ? DO[0] : DONT[0];
            // Has to go to the same state as the first request, which remembers what was just
            // answered.
            const Decoded second = whole(&t, IAC + ack + char(opt));
            EXPECT_EQ(hex(second.replies), "") << hex(IAC + verb + char(opt));
        }
    }
}

}  // namespace
