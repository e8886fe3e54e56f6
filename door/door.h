// The bulletin door: options, the catalogue, read marks and the menu.
#pragma once

#include <cstdint>

// The door's identification in its title lines and usage text. KV_VERSION
// comes from the build: the version in CMakeLists.txt's project().
#ifndef KV_VERSION
#error "KV_VERSION is set by the build (CMakeLists.txt, project VERSION)"
#endif
#define KV_NOTICE "(c) 2026 Korvel Software"

constexpr int CATALOG_SIZE = 99;
constexpr int CATALOG_NAME_SIZE = 128;
constexpr int MARK_RECORD_SIZE = 29;
constexpr int MARK_NAME_SIZE = 25;
// A bulletin's file name: its base name in one of the kit's file variants
// (VARIANT_EXTENSION_MAX more bytes).
constexpr int VARIANT_NAME_SIZE = CATALOG_NAME_SIZE + 4;

struct BulletinEntry {
    char name[CATALOG_NAME_SIZE];
    uint8_t is_new;
};

// Entries 1 to 99; index 0 is unused so numbers index directly.
struct BulletinCatalog {
    BulletinEntry entry[CATALOG_SIZE + 1];
};

// One user's record of KVNOTES.USR: the name (zero-filled, not always
// zero-ended) and the second the user last left the bulletins. It crosses
// the file through packmark/unpackmark, never as a struct image.
struct ReadMarkRecord {
    char user_name[MARK_NAME_SIZE];
    // Unsigned on disk: seconds from 1970 to 2106, read as every mark
    // written so far was meant.
    uint32_t read_time;
};
void packmark(const ReadMarkRecord& record, uint8_t* bytes);   // bytes: MARK_RECORD_SIZE
ReadMarkRecord unpackmark(const uint8_t* bytes);              // bytes: MARK_RECORD_SIZE

using DoorOptions = uint8_t;
enum : DoorOptions {
    OPT_NOASK = 0x01,
    OPT_FORCE = 0x02,
    OPT_NEW = 0x04,
    // The caller's terminal reads UTF-8: a matter of the terminal, so it
    // leaves the greeting as it is.
    OPT_UTF8 = 0x08,
};

// Settles node_dir and the options from the environment and arguments.
// Returns false when the first argument asks for the usage text.
bool parsecommandline(int argc, char** argv, DoorOptions* options);
void sendusage();
// The title line; the closing one ends with CR LF.
void sendtitle(bool closing);

int64_t readmark();
// False when the mark did not reach the file; the caller and the log
// (standard output) have been told why.
bool writemark();

int buildcatalog(BulletinCatalog* catalog, int64_t last_read);

// The ASC name of an entry (the name itself when it has a full stop).
void ascname(const BulletinEntry& entry, char* out, int outsz);

void showmenufile();
bool showbulletin(BulletinCatalog* catalog, int n);
void bulletinmenu(BulletinCatalog* catalog, DoorOptions options);

// The whole call; returns the exit status of a normal end.
int doormain(int argc, char** argv);
