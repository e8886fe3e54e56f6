// The telnet layer over any bytes a client sends: fed whole and cut into
// reads anywhere, it gives the same keys, answers and window size; never
// more keys than bytes; every answer one well-formed negotiation; and an
// answer that the client acknowledges is not answered again (no loops).
//
// Input: a byte giving the read size for the cut feed (0 means 1), then the
// received bytes to the end.
#include <cstring>
#include <string>

#include "platform/telnet.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Feed {
    std::string keys;
    std::string replies;
};

// The client's acknowledgement of an answer: agreement to what we agreed
// to, the off state confirmed for a refusal.
uint8_t acknowledgement(uint8_t verb) {
    switch (verb) {
    case TN_DO: return TN_WILL;
    case TN_DONT: return TN_WONT;
    case TN_WILL: return TN_DO;
    default: return TN_DONT;
    }
}

void checkanswer(const TelnetState& t, const TelnetReply& r) {
    FUZZ_CHECK(r.len == 3);
    FUZZ_CHECK(r.bytes[0] == TN_IAC);
    FUZZ_CHECK(r.bytes[1] >= TN_WILL && r.bytes[1] <= TN_DONT);
    FUZZ_CHECK(t.mode == 0);
    TelnetState copy = t;
    TelnetReply again;
    telnet_rx(&copy, TN_IAC, &again);
    FUZZ_CHECK(again.len == 0);
    telnet_rx(&copy, acknowledgement(r.bytes[1]), &again);
    FUZZ_CHECK(again.len == 0);
    telnet_rx(&copy, r.bytes[2], &again);
    FUZZ_CHECK(again.len == 0);
    FUZZ_CHECK(copy.mode == t.mode && copy.after_cr == t.after_cr && copy.rows == t.rows);
    FUZZ_CHECK(std::memcmp(copy.us_on, t.us_on, sizeof t.us_on) == 0);
    FUZZ_CHECK(std::memcmp(copy.him_on, t.him_on, sizeof t.him_on) == 0);
}

void collect(const uint8_t* p, size_t n, void* arg) {
    static_cast<std::string*>(arg)->append(reinterpret_cast<const char*>(p), n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    const uint8_t first = in.u8();
    const size_t piece = first ? first : 1;
    const std::string bytes = in.rest();

    TelnetState one;
    telnet_start(&one);
    Feed byone;
    for (unsigned char c : bytes) {
        TelnetReply r;
        const int key = telnet_rx(&one, c, &r);
        FUZZ_CHECK(key >= -1 && key <= 255);
        if (r.len) {
            checkanswer(one, r);
            byone.replies.append(reinterpret_cast<const char*>(r.bytes), r.len);
        }
        if (key >= 0) byone.keys.push_back(static_cast<char>(key));
    }

    TelnetState cut;
    telnet_start(&cut);
    Feed bycut;
    std::string buf = bytes;
    for (size_t at = 0; at < buf.size(); at += piece) {
        const size_t n = buf.size() - at < piece ? buf.size() - at : piece;
        auto* p = reinterpret_cast<uint8_t*>(buf.data() + at);
        const size_t keys = telnet_input(&cut, p, n, collect, &bycut.replies);
        FUZZ_CHECK(keys <= n);
        bycut.keys.append(reinterpret_cast<const char*>(p), keys);
    }
    FUZZ_CHECK(byone.keys == bycut.keys);
    FUZZ_CHECK(byone.replies == bycut.replies);
    FUZZ_CHECK(one.rows == cut.rows);
    FUZZ_CHECK(byone.replies.size() <= bytes.size() * 3);
    return 0;
}
