// Code page 437 and UTF-8: the upper half of the PC character set in
// Unicode, the UTF-8 forms the door sends a caller whose terminal reads
// UTF-8, and the CP437 byte of a character such a caller types. Control
// bytes and ASCII stay as they are: only 0x80-0xFF have other forms.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes 0x80-0xFF in Unicode, as the C library's CP437 conversion gives
// them (a unit test compares every entry with it).
constexpr uint16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The UTF-8 form of a byte 0x80-0xFF into out (room for 3); returns its
// length.
inline size_t cp437utf8(uint8_t ch, uint8_t* out) {
    const uint16_t cp = CP437_HIGH[ch & 0x7F];
    if (cp < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        return 2;
    }
    out[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 3;
}

// The CP437 byte of a Unicode character, or -1 when CP437 has none. ASCII
// is itself; the pictures that DOS showed for control bytes are not taken
// back to control bytes.
inline int cp437byte(uint32_t cp) {
    if (cp < 0x80) return static_cast<int>(cp);
    for (int i = 0; i < 128; ++i)
        if (CP437_HIGH[i] == cp) return 0x80 + i;
    return -1;
}

// One output byte for a UTF-8 terminal into out (room for 3); returns how
// many bytes it became. No escape sequence holds a byte 0x80-0xFF, so the
// bytes of one pass unchanged without being followed.
inline size_t utf8out(uint8_t ch, uint8_t* out) {
    if (ch >= 0x80) return cp437utf8(ch, out);
    out[0] = ch;
    return 1;
}

// The first key of n bytes a UTF-8 terminal sent. Returns how many bytes
// it takes, 0 when they are the start of a character still to come. *key
// is its CP437 byte, or -1 when the bytes are to be dropped: a character
// CP437 lacks, or a byte that begins no character (then only that byte).
inline size_t utf8key(const uint8_t* p, size_t n, int* key) {
    *key = -1;
    if (n == 0) return 0;
    const uint8_t lead = p[0];
    if (lead < 0x80) {
        *key = lead;
        return 1;
    }
    size_t len;
    uint32_t cp;
    // The first continuation byte's range excludes overlong forms,
    // surrogates and values past U+10FFFF.
    uint8_t lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    for (size_t i = 1; i < len; ++i) {
        if (i >= n) return 0;
        const uint8_t c = p[i];
        if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xBF)) return 1;
        cp = cp << 6 | (c & 0x3F);
    }
    *key = cp437byte(cp);
    return len;
}
