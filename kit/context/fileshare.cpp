/*
 * Opens files under a sharing mode, retrying while access is denied, tests whether a name exists,
 * and trims or converts text. An open maps the access to a platform mode, then tries at once for a
 * while and with waits after that. The caller gets a descriptor or -1, and long conflicts are
 * reported on the output.
 */
#include <cstdint>
#include <cstring>

#include "kit/context/context.h"
#include "kit/output/output.h"
#include "platform/platform.h"

namespace {

constexpr int NOPEN_ATTEMPTS = 51;
// Retries up to this attempt come at once; later ones after an idle wait.
constexpr int NOPEN_QUICK_ATTEMPTS = 11;
constexpr uint16_t NOPEN_RETRY_MS = 50;
constexpr int NOPEN_WARN_CONFLICTS = 26;

PlatAccess platformaccess(NopenAccess access) {
    switch (access) {
    case NOPEN_READ: return PLAT_READ;
    case NOPEN_READWRITE: return PLAT_READWRITE;
    case NOPEN_WRITE_CREATE: return PLAT_WRITE_CREATE;
    case NOPEN_WRITE_APPEND: return PLAT_WRITE_APPEND;
    }
    return PLAT_READ;
}

}  // namespace

int nopen(const char* path, NopenAccess access) {
    // Readers keep writers out but not each other; a writer keeps everyone out.
    const PlatShare share = access == NOPEN_READ ? PLAT_DENY_WRITE : PLAT_DENY_ALL;
    const PlatAccess mode = platformaccess(access);
    int conflicts = 0;
    int fd = -1;
    PlatError err = PLAT_OK;
    for (int attempt = 1; attempt <= NOPEN_ATTEMPTS; attempt++) {
        // Attempts 12 to 51 each wait first: 40 * 50 ms, about two seconds of waiting before
        // giving up.
        if (attempt > NOPEN_QUICK_ATTEMPTS) idlewait(NOPEN_RETRY_MS);
        err = PLAT_OK;
        fd = plat_open(path, mode, share, &err);
        // Only a denial is worth another try; success or a different error ends the loop at once.
        if (fd >= 0 || err != PLAT_DENIED) break;
        conflicts++;
    }
    // With 26 to 50 conflicts the loop ended before its attempts ran out; at 51 the denial message
    // below speaks instead.
    if (conflicts >= NOPEN_WARN_CONFLICTS && conflicts < NOPEN_ATTEMPTS)
        sendf("\r\nNOPEN COLLISION - File: %s Count: %d\r\n", path, conflicts);
    if (fd < 0 && err == PLAT_DENIED) sendstr("\a\r\nNOPEN: ACCESS DENIED\r\n\a");
    return fd < 0 ? -1 : fd;
}

bool fileexists(const char* name) {
    PlatFind f{};
    if (!plat_findfirst(name, &f)) return false;
    plat_findclose(&f);
    return true;
}

void trimright(char* s) {
    size_t n = 0;
    while (s[n] != '\0' && s[n] != '\t') n++;
    while (n > 0 && static_cast<uint8_t>(s[n - 1]) <= 0x20) n--;
    s[n] = '\0';
}

uint32_t parsehex(const char* s) {
    uint32_t value = 0;
    for (const auto* p = reinterpret_cast<const uint8_t*>(s); *p != '\0' && *p != ' '; ++p) {
        // Letters of either case carry bit 6; nothing else is rejected.
        uint32_t digit = (*p & 0x0Fu) + ((*p & 0x40u) ? 9u : 0u);
        // "2e" gives 2, then 2 * 16 + 14 = 46; an empty string leaves 0.
        value = value * 16u + digit;
    }
    return value;
}
