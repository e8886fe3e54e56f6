// The host services: the drop-file loader, sharing-mode opens, the text
// reader, terminal kinds and file variants, file display and the RIP probe. Above output and input, whose
// messages, pauses and key reads these use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/context/context.h"

// The kit's version, shown in a door's title line.
#define KIT_VERSION "2.34"

// ---- Drop-file loader ----------------------------------------------------

// Fills the context from XTRN.DAT and INTRSBBS.DAT in node_dir, sets the
// start values, opens NODE.DAB and probes NAME.DAT. Without an XTRN.DAT it
// reads the newest of DOOR32.SYS, DOOR.SYS, the node's DORINFOn.DEF (n
// from the node directory's name) and DORINFO1.DEF there (of one stamp,
// the first in that order), or only drop_file when it is set, and sets
// single_node: no node or name file is opened, and a telnet socket handed
// over becomes the door's terminal. Ends the process with status 1 on any
// failure.
void loaddropfile();
// True for the name of a drop file the loader reads, in any case.
bool isdropfilename(const char* name);

// ---- Shared file access ----------------------------------------------------

enum ShareAccess : uint8_t {
    SHARE_READ = 0,            // deny-write
    SHARE_READWRITE = 1,       // deny-all
    SHARE_WRITE_CREATE = 2,    // deny-all
    SHARE_WRITE_APPEND = 3,    // deny-all
};

// Opens a shared file, retrying sharing conflicts for about two seconds.
// Returns a handle or -1.
int sharedopen(const char* path, ShareAccess access);
// True when an ordinary file matches name (wildcards allowed).
bool fileexists(const char* name);

// ---- Text files ------------------------------------------------------------

// Ctrl-Z: the end of a DOS text file, whatever follows it.
constexpr uint8_t DOS_EOF = 0x1A;

// Line reading over an open handle. DOS text (the host's drop files) drops
// CR and ends at Ctrl-Z; otherwise every byte passes. After limit bytes the
// file reads as ended, so no file is read without bound.
struct TextFile {
    int fd;
    bool dos_text;
    bool ended;
    uint32_t limit;
    uint32_t taken;
    uint16_t pos;
    uint16_t len;
    uint8_t buf[512];
};
void textopen(TextFile* f, int fd, bool dos_text, uint32_t limit);
// Reads up to size - 1 bytes, through the first line end, zero-terminated;
// the rest of a longer line comes with the next call. Returns the count
// (0 at the end).
size_t textline(TextFile* f, char* line, size_t size);
// After a textline that stopped short of a line end: drops the rest of that
// line, its line end included. Returns how many bytes went.
size_t textdropline(TextFile* f);

// ---- File variants ---------------------------------------------------------

// The forms of one file, richest first: FILE.RIP, FILE.ANS and FILE.ASC
// (a name with a full stop is its own plain form). termkinds.cpp's table
// says which terminal shows each.
enum FileVariant : uint8_t {
    VARIANT_RIP = 0,
    VARIANT_ANSI = 1,
    VARIANT_PLAIN = 2,
};
constexpr int FILE_VARIANTS = 3;
// The longest a variant adds to its base name.
constexpr size_t VARIANT_EXTENSION_MAX = 4;

// base in that variant, cut to fit out.
void variantname(const char* base, FileVariant variant, char* out, size_t outsz);
// The richest variant of base that the terminal shows and that exists;
// false when none does.
bool choosevariant(const char* base, char* out, size_t outsz);

// ---- File display and RIP detection ---------------------------------------

// Shows a whole file with its Ctrl-A codes interpreted, read and shown
// FILE_BLOCK_SIZE bytes at a time, so memory never grows with the file.
// Upper-cases name in place.
constexpr size_t FILE_BLOCK_SIZE = 32768;
void printfile(char* name);
// Asks the terminal whether it shows RIP; sets TERM_RIP when it does.
void detectrip();
