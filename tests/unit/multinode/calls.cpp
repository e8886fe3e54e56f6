// Counters for the platform calls the multinode tests watch.
#include "multinode_fixture.h"

// Counts positioned reads, plain reads and lock calls in one shared object, each linker-wrapped
// function passing its arguments on to the real one.
CallCounts calls;

extern "C" {
long __real_plat_read_at(int fd, uint32_t offset, void* buf, size_t n);
long __wrap_plat_read_at(int fd, uint32_t offset, void* buf, size_t n) {
    calls.read_at++;
    return __real_plat_read_at(fd, offset, buf, n);
}
bool __real_plat_lock(int fd, uint32_t offset, uint32_t length);
bool __wrap_plat_lock(int fd, uint32_t offset, uint32_t length) {
    // Counts every attempt; locked below counts only those that got the lock.
    calls.locks++;
    const bool ok = __real_plat_lock(fd, offset, length);
    if (ok) calls.locked++;
    return ok;
}
long __real_plat_read(int fd, void* buf, size_t n);
long __wrap_plat_read(int fd, void* buf, size_t n) {
    calls.reads++;
    return __real_plat_read(fd, buf, n);
}
}
