// The catalogue over any list file, or over any set of bulletin files when
// there is none, against any read mark.
//
// Input: a flags byte (1 no list file), the read mark (32 bits), a count
// byte of files to lay, each as a name (length byte and bytes) and a 32-bit
// modification time, then the list file to the end.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "door/door.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

uint32_t u32(fuzz::Input& in) {
    const uint32_t lo = in.u16();
    return lo | uint32_t{in.u16()} << 16;
}

// A name that is one entry of the directory, or empty.
std::string filename(std::string name) {
    for (char& c : name)
        if (c == '/' || c == '\0') c = '_';
    if (name == "." || name == "..") return {};
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in{data, size};
    fuzz::fresh();
    const fake::TempDir& d = fuzz::dir();
    const uint8_t flags = in.u8();
    // A read mark is an unsigned 32-bit second; file times may lie anywhere.
    const int64_t last_read = u32(in);

    // The door's working directory, new for every input.
    const std::string work = d.path + "bbs/";
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    std::filesystem::create_directory(work, ec);
    FUZZ_CHECK(::chdir(work.c_str()) == 0);
    int laid = 0;
    for (int n = in.u8() % 16; n > 0; --n) {
        const std::string name = filename(in.blob8());
        const int64_t mtime = static_cast<int32_t>(u32(in)) * int64_t{3};
        if (name.empty() || name == "KVNOTES.LST") continue;
        d.write("bbs/" + name, "bulletin\r\n");
        d.touch("bbs/" + name, mtime);
        ++laid;
    }
    const std::string list = in.rest();
    if (!(flags & 1)) d.write("bbs/KVNOTES.LST", list);

    auto catalog = std::make_unique<BulletinCatalog>();
    int new_count = -1;
    const int status = support::exitstatus([&] { new_count = buildcatalog(catalog.get(), last_read); });
    FUZZ_CHECK(status == -1);
    FUZZ_CHECK(new_count >= 0 && new_count <= CATALOG_SIZE);
    FUZZ_CHECK(catalog->entry[0].name[0] == '\0' && catalog->entry[0].is_new == 0);
    int flagged = 0;
    for (int n = 1; n <= CATALOG_SIZE; ++n) {
        const BulletinEntry& e = catalog->entry[n];
        FUZZ_CHECK(fuzz::terminated(e.name, sizeof e.name));
        FUZZ_CHECK(e.is_new <= 1);
        flagged += e.is_new;
        for (const char* p = e.name; *p; ++p) FUZZ_CHECK(!(*p >= 'a' && *p <= 'z'));
        const size_t len = std::strlen(e.name);
        // List names lose their trailing blanks and line end.
        if (!(flags & 1) && len > 0) FUZZ_CHECK(e.name[len - 1] != ' ' && e.name[len - 1] != '\n');
        // Only a bulletin with a name can be new.
        if (e.is_new) FUZZ_CHECK(len > 0);
    }
    FUZZ_CHECK(flagged == new_count);
    // Without any bulletin file nothing can be new (a list may name itself).
    if (laid == 0 && (flags & 1)) FUZZ_CHECK(new_count == 0);
    FUZZ_CHECK(::chdir(d.path.c_str()) == 0);
    fuzz::finish();
    return 0;
}
