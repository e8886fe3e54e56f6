# The product's source lists, shared by the door's build and the fuzz build
# (tests/fuzz/CMakeLists.txt), so a new file is picked up by both.
# Set KV_ROOT to the source tree before including this file.

# The terminal, clock and process services, which the unit tests' fake
# platform replaces; the rest of platform/ (files and what they use) is
# real in every build, with the pieces that make no system call of their own
# (the telnet state machine), so the unit tests and the fuzzer get them
# without the rest of the terminal service. memory.cpp is the door's own
# (see the door's target).
set(KV_PLATFORM_SYSTEM_SOURCES ${KV_ROOT}/platform/terminal.cpp ${KV_ROOT}/platform/clock.cpp
    ${KV_ROOT}/platform/process.cpp)
set(KV_PLATFORM_MEMORY_SOURCES ${KV_ROOT}/platform/memory.cpp)
file(GLOB KV_PLATFORM_FILES_SOURCES CONFIGURE_DEPENDS ${KV_ROOT}/platform/*.cpp)
list(REMOVE_ITEM KV_PLATFORM_FILES_SOURCES ${KV_PLATFORM_SYSTEM_SOURCES} ${KV_PLATFORM_MEMORY_SOURCES})

file(GLOB_RECURSE KV_KIT_SOURCES CONFIGURE_DEPENDS ${KV_ROOT}/kit/*.cpp)

# The door's own code without its main.
file(GLOB KV_DOOR_SOURCES CONFIGURE_DEPENDS ${KV_ROOT}/door/*.cpp)
list(REMOVE_ITEM KV_DOOR_SOURCES ${KV_ROOT}/door/main.cpp)
