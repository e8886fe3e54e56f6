// The bulletin menu: the menu screen, the choice prompt and the bulletins
// in the richest form the terminal shows.
#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "kit/context/context.h"
#include "kit/host/host.h"
#include "kit/input/input.h"
#include "kit/output/output.h"

namespace {

// The richest variant the terminal shows: RIP, then ANSI, then plain text.
bool choosevariant(const char* rip, const char* ans, const char* asc, char* out, size_t outsz) {
    const char* pick = nullptr;
    if ((ctx.term_flags & TERM_RIP) && fileexists(rip))
        pick = rip;
    else if (ansiterm() && fileexists(ans))
        pick = ans;
    else if (fileexists(asc))
        pick = asc;
    if (!pick) return false;
    std::snprintf(out, outsz, "%s", pick);
    return true;
}

void menuline(const BulletinCatalog* catalog, int* new_count) {
    sendf("\001c\001h");
    sendf("\r\n\001n\001cNew Bulletins: \001h");
    *new_count = 0;
    for (int n = 1; n <= CATALOG_SIZE; ++n) {
        if (!catalog->entry[n].is_new) continue;
        if (*new_count) sendf(", ");
        sendf("%d", n);
        ++*new_count;
    }
    if (*new_count == 0) sendf("None");
    sendf("\r\n\001n\001cBulletin to Read [\001h#\001n\001c, \001hN\001n\001cew, "
          "\001hL\001n\001cist, \001hQ\001n\001cuit]: ");
}

void readallnew(BulletinCatalog* catalog) {
    bool flagged = false;
    for (int n = 1; n <= CATALOG_SIZE; ++n) {
        if (!catalog->entry[n].is_new) continue;
        flagged = true;
        if (showbulletin(catalog, n)) waitkey();
    }
    if (!flagged) sendf("\r\n\001c\001hNo new bulletins!\r\n");
}

}  // namespace

void showmenufile() {
    char name[VARIANT_NAME_SIZE];
    if (choosevariant("BULLETIN.RIP", "BULLETIN.ANS", "BULLETIN.ASC", name, sizeof name))
        printfile(name);
}

bool showbulletin(BulletinCatalog* catalog, int n) {
    if (n < 1 || n > CATALOG_SIZE) return false;
    BulletinEntry& e = catalog->entry[n];
    if (e.name[0] == '\0') return false;
    char rip[VARIANT_NAME_SIZE], ans[VARIANT_NAME_SIZE], asc[VARIANT_NAME_SIZE];
    std::snprintf(rip, sizeof rip, "%s.RIP", e.name);
    std::snprintf(ans, sizeof ans, "%s.ANS", e.name);
    ascname(e, asc, sizeof asc);
    char name[VARIANT_NAME_SIZE];
    if (!choosevariant(rip, ans, asc, name, sizeof name)) return false;
    clearscreen();
    printfile(name);
    e.is_new = 0;
    return true;
}

void bulletinmenu(BulletinCatalog* catalog, DoorOptions options) {
    clearscreen();
    showmenufile();
    int new_count = 0;
    for (;;) {
        menuline(catalog, &new_count);
        char keys[] = "NLQ";  // readchoice upper-cases its key set in place
        uint16_t choice = readchoice(keys, 99);
        // The break key ends the choice as Q; cleared here, so a refusal is
        // shown and the next choice waits for a key instead of going round.
        ctx.abort_flag = 0;
        if (choice == 0) choice = 'Q';
        if (choice & CHOICE_NUMBER) {
            if (!showbulletin(catalog, choice & ~CHOICE_NUMBER))
                sendf("\r\n\001r\001hThat bulletin doesn't exist!\r\n");
            continue;
        }
        switch (choice) {
        case 'N':
            readallnew(catalog);
            break;
        case 'L':
            showmenufile();
            break;
        case 'Q':
            if ((options & OPT_FORCE) && new_count != 0 && ctx.security_level < SYSOP_LEVEL) {
                sendf("\r\n\001r\001hYou MUST read all NEW bulletins!\r\n");
                break;
            }
            return;
        default:
            break;
        }
    }
}
