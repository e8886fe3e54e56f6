// The cost of one node sync that finds nothing waiting: the door runs it
// whenever output text carries the sync code, so it must stay one record
// read and no open. Runs the kit's syncnode on the real platform against a
// throwaway NODE.DAB (node 1 in use, no bits).
//
// Instructions are counted in user space with perf_event_open when the
// system allows it; otherwise only the time per call is printed (for an
// exact count run it under callgrind, counting syncnode only:
//   valgrind --tool=callgrind '--toggle-collect=syncnode()' bench_sync 10000
// and divide the instructions by the calls (the count given plus 1000
// warm-up calls).
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kit/context/context.h"
#include "kit/multinode/multinode.h"
#include "platform/platform.h"

// Every open the door's code makes comes through here (the executable's
// definitions take the place of the C library's), so the bench can count
// them.
namespace {
long opens = 0;

int countedopen(const char* path, int flags, mode_t mode) {
    opens++;
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}
}  // namespace

// The mode argument is there only when the flags create a file.
#define KV_OPEN_MODE(flags)                                       \
    mode_t mode = 0;                                              \
    if ((flags) & (O_CREAT | O_TMPFILE)) {                        \
        va_list ap;                                               \
        va_start(ap, flags);                                      \
        mode = static_cast<mode_t>(va_arg(ap, int));              \
        va_end(ap);                                               \
    }

extern "C" {
int open(const char* path, int flags, ...) {
    KV_OPEN_MODE(flags)
    return countedopen(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
    KV_OPEN_MODE(flags)
    return countedopen(path, flags, mode);
}
DIR* opendir(const char* name) {
    opens++;
    using Fn = DIR* (*)(const char*);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "opendir"));
    return real ? real(name) : nullptr;
}
}

namespace {

constexpr int DEFAULT_SYNCS = 200000;
constexpr int WARM_SYNCS = 1000;

int instructioncounter() {
    perf_event_attr attr{};
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof attr;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.disabled = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    return static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
}

long long readcounter(int fd) {
    long long v = 0;
    if (fd < 0 || read(fd, &v, sizeof v) != static_cast<ssize_t>(sizeof v)) return -1;
    return v;
}

// Read system calls of this process so far (/proc/self/io), or -1.
long long readcalls() {
    std::ifstream f("/proc/self/io");
    std::string key;
    long long value;
    while (f >> key >> value) {
        if (key == "syscr:") return value;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int syncs = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : DEFAULT_SYNCS;
    char tmpl[] = "/tmp/kvsync.XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = std::string(tmpl) + "/";
    std::filesystem::create_directories(root + "MSGS");
    {
        uint8_t bytes[NODE_RECORD_SIZE];
        NodeRecord r{};
        r.status = NS_IN_USE;
        r.user_number = 7;
        packnode(r, bytes);
        std::ofstream f(root + "NODE.DAB", std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }

    resetcontext();
    std::snprintf(ctx.control_dir, sizeof ctx.control_dir, "%s", root.c_str());
    std::snprintf(ctx.data_dir, sizeof ctx.data_dir, "%s", root.c_str());
    ctx.node_count = 1;
    ctx.node_number = 1;
    ctx.caller_number = 7;
    ctx.name_record_len = 25;
    ctx.node_file = plat_open((root + "NODE.DAB").c_str(), PLAT_READWRITE, PLAT_DENY_NONE, nullptr);
    if (ctx.node_file < 0) {
        std::fprintf(stderr, "cannot open %sNODE.DAB\n", root.c_str());
        return 1;
    }

    for (int i = 0; i < WARM_SYNCS; i++) syncnode();   // warm caches

    const int counter = instructioncounter();
    const long opens_before = opens;
    const long long reads_before = readcalls();
    if (counter >= 0) {
        ioctl(counter, PERF_EVENT_IOC_RESET, 0);
        ioctl(counter, PERF_EVENT_IOC_ENABLE, 0);
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < syncs; i++) syncnode();
    const auto end = std::chrono::steady_clock::now();
    if (counter >= 0) ioctl(counter, PERF_EVENT_IOC_DISABLE, 0);
    const long long instructions = readcounter(counter);
    const long long reads_after = readcalls();
    const long sync_opens = opens - opens_before;

    const double ns = std::chrono::duration<double, std::nano>(end - start).count() / syncs;
    std::printf("empty syncnode, %d calls\n", syncs);
    std::printf("  time:          %.0f ns per call\n", ns);
    if (instructions >= 0)
        std::printf("  instructions:  %.0f per call (user space)\n", static_cast<double>(instructions) / syncs);
    else
        std::printf("  instructions:  not countable here (see the top of bench/sync.cpp for a callgrind count)\n");
    if (reads_before >= 0 && reads_after >= 0)
        std::printf("  read calls:    %.2f per call\n", static_cast<double>(reads_after - reads_before) / syncs);
    // The set-up's own open of NODE.DAB shows that the count sees opens.
    std::printf("  opens:         %ld in all (set-up made %ld)\n", sync_opens, opens_before);

    plat_close(ctx.node_file);
    std::filesystem::remove_all(root);
    return sync_opens == 0 ? 0 : 1;
}
