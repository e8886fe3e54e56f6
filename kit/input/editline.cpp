// The line editor: one line of free text with editing keys, insert and
// overwrite, word wrap into the next call, a default text, automatic
// capitals, Ctrl-A codes and centring.
#include <cstdio>
#include <cstring>

#include "kit/input/input.h"
#include "kit/output/output.h"
#include "platform/platform.h"

namespace {

constexpr int LINE_SIZE = 256;     // working copy: 255 characters and the 0
constexpr int MAX_FIELD = SCREEN_COLUMNS;
constexpr int CODES_BUFFER = 256;  // what a caller gives with IN_CODES
constexpr int CARRY_MAX = static_cast<int>(sizeof(ctx.wrap_carry)) - 1;

// One call's state.
struct Edit {
    char line[LINE_SIZE];
    int cursor;
    int length;
    int max;
    int cap;   // bytes the caller's buffer holds
    bool insert;
    InputMode mode;
};

uint8_t at(Edit& ed, int i) { return static_cast<uint8_t>(ed.line[i]); }

void settle(Edit& ed) {
    if (ed.length < ed.cursor) ed.length = ed.cursor;
    ed.line[ed.length] = '\0';
}

// Insert mode: one more place at the cursor; a full line loses its last
// character.
void makeroom(Edit& ed) {
    if (ed.length < ed.max) ed.length++;
    const int n = ed.length - ed.cursor - 1;
    if (n > 0) std::memmove(ed.line + ed.cursor + 1, ed.line + ed.cursor, static_cast<size_t>(n));
    ed.line[ed.length] = '\0';
}

// Copies the line into the caller's buffer, never past its end.
void tobuffer(Edit& ed, char* buffer) {
    int n = ed.length < ed.cap - 1 ? ed.length : ed.cap - 1;
    std::memcpy(buffer, ed.line, static_cast<size_t>(n));
    buffer[n] = '\0';
}

void redrawhere(Edit& ed) {
    settle(ed);
    redrawline(ed.line, static_cast<int16_t>(ed.cursor), static_cast<int16_t>(ed.length), 0);
}

// A plain terminal cannot move its cursor, so there it stays at the end.
void moveright(Edit& ed) {
    if (ed.cursor < ed.length && stepright()) ed.cursor++;
}

void moveleft(Edit& ed) {
    if (ed.cursor > 0 && stepleft()) ed.cursor--;
}

// A printable key: in insert mode the rest of the line moves a place right
// first (written again, the cursor brought back); then the key is stored
// and echoed.
void typechar(Edit& ed, uint8_t key) {
    if (ed.insert) {
        makeroom(ed);
        const int rest = ed.length - ed.cursor;
        rawsendf("%.*s", rest, ed.line + ed.cursor);
        cursorleft(rest);
        if (ed.cursor == ed.max - 1) {
            sendstr("  \b\b");
            ed.insert = false;
        }
    }
    ed.line[ed.cursor++] = static_cast<char>(key);
    emitchar(key);
}

bool wordstart(Edit& ed, int i) {
    if (i == 0) return true;
    const char c = ed.line[i - 1];
    return c == ' ' || c == '-' || c == '.' || c == '_';
}

// Ends a line that word wrap finished: buffer, codes shown, CR LF.
int16_t wrapfinish(Edit& ed, char* buffer, InputMode redraw_mode) {
    settle(ed);
    tobuffer(ed, buffer);
    if (stripcodes(buffer) != 0)
        redrawline(buffer, static_cast<int16_t>(ed.cursor), static_cast<int16_t>(ed.length), redraw_mode);
    crlf();
    return static_cast<int16_t>(ed.length);
}

// A printable key at the end of a full line in overwrite mode.
int16_t wordwrap(Edit& ed, char* buffer, uint8_t key) {
    ed.length = ed.max;
    ed.line[ed.length] = '\0';
    if (key == ' ') return wrapfinish(ed, buffer, IN_CODES);
    int brk = 0;
    for (int i = ed.max - 1; i >= 1; i--) {
        if (ed.line[i] == ' ') {
            brk = i;
            break;
        }
    }
    if (brk < ed.max / 2) {
        ctx.wrap_carry[0] = static_cast<char>(key);
        ctx.wrap_carry[1] = '\0';
        return wrapfinish(ed, buffer, IN_CODES);
    }
    int n = 0;
    for (int i = brk + 1; i < ed.max && n < CARRY_MAX - 1; i++) ctx.wrap_carry[n++] = ed.line[i];
    ctx.wrap_carry[n++] = static_cast<char>(key);
    ctx.wrap_carry[n] = '\0';
    for (int i = ed.max; i > brk; i--) {
        sendstr(ERASE_STEP);
        ed.cursor--;
    }
    ed.length = brk;
    ed.line[brk] = '\0';
    return wrapfinish(ed, buffer, ed.mode);
}

// Returns the result when the key ended the edit, -1 otherwise.
int typeprintable(Edit& ed, char* buffer, uint8_t key) {
    if ((ed.mode & IN_WRAP) && ed.cursor == ed.max && !ed.insert) return wordwrap(ed, buffer, key);
    if (ed.cursor >= ed.max) return -1;
    if (ed.mode & IN_CAPWORDS) {
        const bool up = wordstart(ed, ed.cursor);
        if (up) key = upcase(key);
        if (!up && key >= 'A' && key <= 'Z') key = static_cast<uint8_t>(key + 32);
    }
    typechar(ed, key);
    return -1;
}

void bell(Edit& ed) {
    if (ed.insert) {
        makeroom(ed);
        if (ed.cursor == ed.max - 1) ed.insert = false;
    }
    if (ed.cursor < ed.max) {
        ed.line[ed.cursor++] = KEY_BELL;
        emitchar(KEY_BELL);
    }
}

// After one character has gone at the cursor (length already one less):
// the rest moves a place left, each written as it moves, the freed place
// is blanked and the cursor goes back.
void closeplace(Edit& ed) {
    for (int i = ed.cursor; i < ed.length; i++) {
        ed.line[i] = ed.line[i + 1];
        emitchar(at(ed, i));
    }
    emitchar(' ');
    cursorleft(ed.length - ed.cursor + 1);
}

void backspace(Edit& ed) {
    if (ed.cursor <= 0) return;
    const bool atend = ed.cursor == ed.length;
    ed.cursor--;
    ed.length--;
    if (atend) {
        sendstr(ERASE_STEP);
        return;
    }
    emitchar('\b');
    closeplace(ed);
}

void deletechar(Edit& ed) {
    if (ed.cursor >= ed.length) return;
    ed.length--;
    closeplace(ed);
}

void tab(Edit& ed) {
    do {
        if (ed.cursor >= ed.max) break;
        if (ed.insert) {
            makeroom(ed);
            if (ed.cursor == ed.max - 1) ed.insert = false;
        }
        ed.line[ed.cursor++] = ' ';
        emitchar(' ');
    } while (ed.cursor % 4 != 0);
    if (ed.insert) redrawhere(ed);
}

// Closes a gap of d characters at from: the rest moves left, each written,
// the freed places are blanked and the cursor goes back to from.
void closerun(Edit& ed, int from, int d) {
    const int oldlength = ed.length;
    for (int j = from; j + d < oldlength; j++) {
        ed.line[j] = ed.line[j + d];
        emitchar(at(ed, j));
    }
    for (int i = 0; i < d; i++) emitchar(' ');
    cursorleft(oldlength - from);
    ed.length = oldlength - d;
    ed.line[ed.length] = '\0';
}

void deletewordright(Edit& ed) {
    if (ed.cursor >= ed.length) return;
    int i = ed.cursor;
    while (i < ed.length && ed.line[i] != ' ') i++;
    while (i < ed.length && ed.line[i] == ' ') i++;
    const int d = i - ed.cursor;
    for (int k = 0; k < d; k++) emitchar(' ');
    cursorleft(d);
    closerun(ed, ed.cursor, d);
}

void deletewordleft(Edit& ed) {
    if (ed.cursor < ed.length) {
        int c = ed.cursor;
        while (c > 0 && ed.line[c - 1] == ' ') {
            c--;
            emitchar('\b');
        }
        while (c > 0 && ed.line[c - 1] != ' ') {
            c--;
            emitchar('\b');
        }
        const int d = ed.cursor - c;
        ed.cursor = c;
        closerun(ed, c, d);
        return;
    }
    while (ed.cursor > 0 && ed.line[ed.cursor - 1] == ' ') {
        sendstr(ERASE_STEP);
        ed.cursor--;
        ed.length--;
    }
    while (ed.cursor > 0 && ed.line[ed.cursor - 1] != ' ') {
        sendstr(ERASE_STEP);
        ed.cursor--;
        ed.length--;
    }
}

void eraseline(Edit& ed) {
    for (int i = ed.cursor; i < ed.length; i++) emitchar(' ');
    for (int i = 0; i < ed.length; i++) sendstr(ERASE_STEP);
    ed.cursor = ed.length = 0;
}

void wordright(Edit& ed) {
    if (ed.cursor >= ed.length) return;
    int i = ed.cursor;
    while (i < ed.length && ed.line[i] != ' ') i++;
    while (i < ed.length && ed.line[i] == ' ') i++;
    if (cursorright(i - ed.cursor)) ed.cursor = i;
}

void wordleft(Edit& ed) {
    if (ed.cursor <= 0) return;
    int i = ed.cursor;
    while (i > 0 && ed.line[i - 1] == ' ') i--;
    while (i > 0 && ed.line[i - 1] != ' ') i--;
    if (cursorleft(ed.cursor - i)) ed.cursor = i;
}

// Insert mode needs a cursor that moves: a plain terminal has none.
void toggleinsert(Edit& ed) {
    if (!ansiterm()) return;
    if (ed.insert) {
        ed.insert = false;
        redrawhere(ed);
        return;
    }
    if (ed.cursor >= ed.length) return;
    ed.insert = true;
    // The indicator sits at the right edge; the terminal stops the move at
    // its margin, and the saved cursor brings us back into the field.
    savecursor();
    cursorright(SCREEN_COLUMNS - ed.cursor);
    const TextAttr before = ctx.current_attr;
    setattr(static_cast<TextAttr>(before | ATTR_BLINK | ATTR_BRIGHT));
    emitchar(0xB0);
    setattr(before);
    restorecursor();
}

// After Esc: the cursor keys move, other sequences are skipped up to
// their final letter, anything else goes back to be typed.
void escape(Edit& ed) {
    if (!ansiterm()) return;
    KeySequence seq = keysequence();
    for (;;) {
        const uint8_t k = readkey(0);
        TermKey key;
        switch (keysequencekey(seq, k, &key)) {
        case KEYSEQ_MORE: continue;
        case KEYSEQ_KEY:
            if (key == TERMKEY_RIGHT) moveright(ed);
            if (key == TERMKEY_LEFT) moveleft(ed);
            return;
        case KEYSEQ_SKIPPED: return;
        case KEYSEQ_NOT:
            pushkey(k);
            return;
        }
    }
}

int16_t centre(Edit& ed, char* buffer) {
    settle(ed);
    int pad = (ed.max - static_cast<int>(vislen(ed.line))) / 2;
    if (pad < 0) pad = 0;
    // Codes from the initial text make the line wider than it shows; the
    // padding gives way before the caller's buffer would overflow.
    if (pad + ed.length > ed.cap - 1) pad = ed.cap - 1 - ed.length;
    if (pad < 0) pad = 0;
    int n = 0;
    for (; n < pad; n++) buffer[n] = ' ';
    for (int i = 0; i < ed.length && n < ed.cap - 1; i++) buffer[n++] = ed.line[i];
    buffer[n] = '\0';
    ed.length = n;
    if (ed.mode & IN_CODES) {
        redrawline(buffer, static_cast<int16_t>(ed.cursor), static_cast<int16_t>(ed.length), IN_CODES);
    } else {
        for (int i = 0; i < ed.cursor; i++) sendstr("\b");
        sendstr(buffer);
        if (ed.mode & IN_FIELD) setattr(ATTR_NORMAL);
    }
    crlf();
    return static_cast<int16_t>(ed.length);
}

int16_t endline(Edit& ed, char* buffer) {
    settle(ed);
    const bool aborted = ctx.abort_flag != 0;
    if (!aborted) {
        tobuffer(ed, buffer);
        if (stripcodes(buffer) != 0 || ed.insert)
            redrawline(buffer, static_cast<int16_t>(ed.cursor), static_cast<int16_t>(ed.length), IN_CODES);
    }
    if (ed.mode & IN_FIELD) setattr(ATTR_NORMAL);
    if (!(ed.mode & IN_NOCRLF)) {
        emitchar('\r');
        if (!((ed.mode & IN_CODES) && ctx.abort_flag)) emitchar('\n');
    }
    return aborted ? 0 : static_cast<int16_t>(ed.length);
}

// Handles one key of the main loop; returns the result when the key ended
// the edit, -1 otherwise.
int handlekey(Edit& ed, char* buffer, uint8_t key) {
    switch (key) {
    case EDKEY_CODE:
        if ((ed.mode & IN_CODES) && ed.cursor <= ed.max - 3) typechar(ed, EDKEY_CODE);
        break;
    case EDKEY_HOME:
        if (ed.cursor > 0 && cursorleft(ed.cursor)) ed.cursor = 0;
        break;
    case EDKEY_DELWORD_RIGHT: deletewordright(ed); break;
    case EDKEY_END:
        if (ed.cursor < ed.length && cursorright(ed.length - ed.cursor)) ed.cursor = ed.length;
        break;
    case EDKEY_RIGHT: moveright(ed); break;
    case KEY_BELL:
        if (ed.mode & IN_CODES) bell(ed);
        break;
    case KEY_BACKSPACE: backspace(ed); break;
    case KEY_TAB: tab(ed); break;
    case EDKEY_WORD_RIGHT: wordright(ed); break;
    case EDKEY_REDRAW: redrawhere(ed); break;
    case EDKEY_CENTRE: return centre(ed, buffer);
    case EDKEY_DELWORD_LEFT: deletewordleft(ed); break;
    case EDKEY_ERASE_LINE: eraseline(ed); break;
    case EDKEY_ERASE_EOL:
        if (savecursor()) {
            erasetoeol();
            restorecursor();
            ed.length = ed.cursor;
        }
        break;
    case KEY_ESCAPE: escape(ed); break;
    case EDKEY_WORD_LEFT: wordleft(ed); break;
    case EDKEY_LEFT: moveleft(ed); break;
    case EDKEY_INSERT: toggleinsert(ed); break;
    case KEY_DELETE: deletechar(ed); break;
    default:
        if (key >= 0x20) return typeprintable(ed, buffer, key);
        break;  // the other control codes, LOCALKEY_UP among them
    }
    return -1;
}

}  // namespace

int16_t editline(char* buffer, int16_t max, InputMode mode) {
    Edit ed{};
    ed.max = max < 1 ? 1 : (max > MAX_FIELD ? MAX_FIELD : max);
    ed.cap = (mode & IN_CODES) ? CODES_BUFFER : ed.max + 1;
    ed.mode = mode;
    ed.insert = false;
    // Key waits give the processor away like every other; the idle wait
    // ends as soon as a key arrives, so typing is not slowed.
    const InputMode keymode = static_cast<InputMode>(mode & ~IN_NOIDLE);

    // The field shows as a blue bar where the cursor can come back to it.
    if ((mode & IN_FIELD) && ansiterm()) {
        setattr(ATTR_BRIGHT_WHITE_ON_BLUE);
        for (int i = 0; i < ed.max; i++) emitchar(' ');
        cursorleft(ed.max);
    }
    int n = 0;
    if (ctx.wrap_carry[0] != '\0') {
        while (n < CARRY_MAX && ctx.wrap_carry[n] != '\0') {
            ed.line[n] = ctx.wrap_carry[n];
            n++;
        }
        ctx.wrap_carry[0] = '\0';
    }
    if (mode & IN_EDIT) {
        // Only what fits the field is read from the caller's buffer.
        for (int i = 0; n < ed.max && i < ed.cap - 1 && buffer[i] != '\0'; i++) ed.line[n++] = buffer[i];
    }
    if (n > ed.max) n = ed.max;
    ed.line[n] = '\0';
    const TextAttr entry = ctx.current_attr;
    const bool hasdefault = (mode & IN_DEFAULT) && n > 0;
    if (hasdefault) setattr(ATTR_BLUE_ON_GREY);
    rawstr(ed.line);
    if ((mode & IN_EDIT) && !(mode & (IN_DEFAULT | IN_FIELD))) erasetoeol();
    ed.cursor = ed.length = n;

    if (hasdefault) {
        const uint8_t key = readkey(keymode);
        setattr(entry);
        if ((key >= 0x20 && key <= 0x7E) || key == KEY_DELETE) {
            for (int i = 0; i < ed.length; i++) sendstr(ERASE_STEP);
            ed.cursor = ed.length = 0;
            ed.line[0] = '\0';
        } else {
            for (int i = 0; i < ed.length; i++) emitchar('\b');
            rawstr(ed.line);
        }
        if (key != ' ' && key != '\t') pushkey(key);
    }

    for (;;) {
        const uint8_t key = readkey(keymode);
        if (key == KEY_ENTER || ctx.abort_flag) return endline(ed, buffer);
        const int ended = handlekey(ed, buffer, key);
        if (ended >= 0) return static_cast<int16_t>(ended);
        settle(ed);
        if ((mode & IN_EMPTYQUIT) && ed.length == 0) return 0;
    }
}

void redrawline(const char* text, int16_t cursor, int16_t length, InputMode mode) {
    char buf[LINE_SIZE];
    int len = length < 0 ? 0 : (length > LINE_SIZE - 1 ? LINE_SIZE - 1 : length);
    int c = cursor < 0 ? 0 : cursor;
    std::snprintf(buf, sizeof buf, "%-*.*s", len, len, text);
    for (int i = 0; i < c; i++) emitchar('\b');
    if (mode & IN_CODES) sendstr(buf);
    else rawstr(buf);
    if (erasetoeol()) {
        if (c < len) cursorleft(len - c);
    } else {
        // Blank the field up to its column 78, but never into the screen's
        // last column: a field behind a prompt would wrap to the next line,
        // where the backspaces cannot bring the cursor back.
        int n = SCREEN_COLUMNS - 2 - len;
        const int room = SCREEN_COLUMNS - plat_console_column();
        if (n > room) n = room;
        for (int i = 0; i < n; i++) emitchar(' ');
        for (int i = 0; i < n; i++) emitchar('\b');
    }
}

uint8_t stripcodes(char* text) {
    uint8_t count = 0;
    char* out = text;
    const char* p = text;
    while (*p != '\0') {
        if (*p != 0x01) {
            *out++ = *p++;
            continue;
        }
        count++;
        const char next = p[1];
        if (next == '\0') break;
        if (callermaytype(static_cast<uint8_t>(next))) {
            *out++ = 0x01;
            *out++ = next;
        }
        p += 2;
    }
    *out = '\0';
    return count;
}
