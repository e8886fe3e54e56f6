// The one process-wide door context, the program names it points at, and
// the small string helpers.
#include "kit/context/context.h"

#include <cstdlib>
#include <cstring>

DoorContext ctx;

namespace {

// Ownership is recorded here apart from ctx, so zeroing ctx cannot lose the memory to free.
char** owned_names = nullptr;
uint16_t owned_count = 0;

}  // namespace

void resetcontext() {
    releaseprogramnames();
    std::memset(static_cast<void*>(&ctx), 0, sizeof ctx);
    ctx.node_file = -1;
}

void adoptprogramnames(char** names, uint16_t count) {
    // The old table is freed first, so names must not be the table already held: it would be
    // stored after being freed.
    releaseprogramnames();
    owned_names = names;
    owned_count = count;
    ctx.program_names = names;
}

void releaseprogramnames() {
    if (owned_names == nullptr) return;
    for (uint16_t i = 0; i < owned_count; i++) std::free(owned_names[i]);
    std::free(owned_names);
    // Compared by address, so a table that ctx got elsewhere keeps its pointer and count.
    if (ctx.program_names == owned_names) {
        ctx.program_names = nullptr;
        ctx.program_count = 0;
    }
    owned_names = nullptr;
    owned_count = 0;
}

void trimright(char* s) {
    size_t n = std::strcspn(s, "\t");
    while (n > 0 && static_cast<uint8_t>(s[n - 1]) <= 0x20) n--;
    s[n] = '\0';
}

void nametext(char* out, size_t size, const char* name) {
    if (size == 0) return;
    size_t n = 0;
    // Dropped bytes take no room in out, and n + 1 leaves a place for the closing zero.
    for (const auto* p = reinterpret_cast<const uint8_t*>(name); *p != '\0' && n + 1 < size; ++p)
        if (*p >= 0x20 && *p != 0x7F) out[n++] = static_cast<char>(*p);
    out[n] = '\0';
}

uint32_t parsehex(const char* s) {
    // "3F8" gives 3, then 3 * 16 + 15 = 63, then 63 * 16 + 8 = 1016; past eight digits only the
    // low 32 bits remain.
    uint32_t value = 0;
    for (const auto* p = reinterpret_cast<const uint8_t*>(s); *p != '\0' && *p != ' '; ++p) {
        // Letters of either case carry bit 6; nothing else is rejected.
        uint32_t digit = (*p & 0x0Fu) + ((*p & 0x40u) ? 9u : 0u);
        value = value * 16u + digit;
    }
    return value;
}

bool hasflag(const char (&flags)[27], char letter) {
    return std::memchr(flags, letter, strnlen(flags, sizeof flags)) != nullptr;
}

bool samenocase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (upcase(a[i]) != upcase(b[i])) return false;
        // Both bytes are equal here, so a zero ends both strings.
        if (a[i] == '\0') return true;
    }
    return true;
}
