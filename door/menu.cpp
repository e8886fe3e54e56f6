// The bulletin menu: the menu screen, the choice prompt and the bulletins,
// each in the richest variant the terminal shows (the kit's choosevariant).
#include "door/door.h"
#include "kit/context/context.h"
#include "kit/host/host.h"
#include "kit/input/input.h"
#include "kit/output/output.h"

namespace {

void menuline(const BulletinCatalog* catalog, int* new_count) {
    sendf(CA_CYAN CA_BRIGHT);
    sendf("\r\n" CA_NORMAL CA_CYAN "New Bulletins: " CA_BRIGHT);
    *new_count = 0;
    for (int n = 1; n <= CATALOG_SIZE; ++n) {
        if (!catalog->entry[n].is_new) continue;
        if (*new_count) sendf(", ");
        sendf("%d", n);
        ++*new_count;
    }
    if (*new_count == 0) sendf("None");
    sendf("\r\n" CA_NORMAL CA_CYAN "Bulletin to Read [" CA_BRIGHT "#" CA_NORMAL CA_CYAN ", " CA_BRIGHT "N" CA_NORMAL
          CA_CYAN "ew, " CA_BRIGHT "L" CA_NORMAL CA_CYAN "ist, " CA_BRIGHT "Q" CA_NORMAL CA_CYAN "uit]: ");
}

void readallnew(BulletinCatalog* catalog) {
    bool flagged = false;
    for (int n = 1; n <= CATALOG_SIZE; ++n) {
        if (!catalog->entry[n].is_new) continue;
        flagged = true;
        if (showbulletin(catalog, n)) waitkey();
    }
    if (!flagged) sendf("\r\n" CA_CYAN CA_BRIGHT "No new bulletins!\r\n");
}

}  // namespace

void showmenufile() {
    char name[VARIANT_NAME_SIZE];
    if (choosevariant("BULLETIN", name, sizeof name)) printfile(name);
}

bool showbulletin(BulletinCatalog* catalog, int n) {
    if (n < 1 || n > CATALOG_SIZE) return false;
    BulletinEntry& e = catalog->entry[n];
    if (e.name[0] == '\0') return false;
    char name[VARIANT_NAME_SIZE];
    if (!choosevariant(e.name, name, sizeof name)) return false;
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
                sendf("\r\n" CA_RED CA_BRIGHT "That bulletin doesn't exist!\r\n");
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
                sendf("\r\n" CA_RED CA_BRIGHT "You MUST read all NEW bulletins!\r\n");
                break;
            }
            return;
        default:
            break;
        }
    }
}
