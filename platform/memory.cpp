// The door's array allocation, on malloc and free: with these the door
// needs no C++ runtime library, so it starts without the dynamic loader
// finding and binding one. Linked into the door alone (not the sanitizer
// build, whose own operators check every pair).
#include <cstdlib>
#include <new>

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
