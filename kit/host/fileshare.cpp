// Sharing-mode opens that wait out other nodes' conflicts, and the
// file-exists test.
#include <cstdint>
#include <cstring>

#include "kit/host/host.h"
#include "kit/output/output.h"
#include "platform/platform.h"

namespace {

constexpr int NOPEN_ATTEMPTS = 51;
// Retries up to this attempt come at once; later ones after an idle wait.
constexpr int NOPEN_QUICK_ATTEMPTS = 11;
constexpr uint16_t NOPEN_RETRY_MS = 50;
constexpr int NOPEN_WARN_CONFLICTS = 26;

PlatAccess platformaccess(ShareAccess access) {
    switch (access) {
    case SHARE_READ: return PLAT_READ;
    case SHARE_READWRITE: return PLAT_READWRITE;
    case SHARE_WRITE_CREATE: return PLAT_WRITE_CREATE;
    case SHARE_WRITE_APPEND: return PLAT_WRITE_APPEND;
    }
    return PLAT_READ;
}

}  // namespace

int sharedopen(const char* path, ShareAccess access) {
    // Readers keep writers out but not each other; a writer keeps everyone out.
    const PlatShare share = access == SHARE_READ ? PLAT_DENY_WRITE : PLAT_DENY_ALL;
    const PlatAccess mode = platformaccess(access);
    int conflicts = 0;
    int fd = -1;
    PlatError err = PLAT_OK;
    for (int attempt = 1; attempt <= NOPEN_ATTEMPTS; attempt++) {
        if (attempt > NOPEN_QUICK_ATTEMPTS) idlewait(NOPEN_RETRY_MS);
        err = PLAT_OK;
        fd = plat_open(path, mode, share, &err);
        if (fd >= 0 || err != PLAT_DENIED) break;
        conflicts++;
    }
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
