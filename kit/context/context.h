// The door context: the one process-wide record of the call and the small
// string helpers of the DOS world. The bottom of the kit: it includes no
// other layer.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

using TextAttr = uint8_t;

enum : uint8_t {
    TERM_ANSI = 0x01,
    TERM_COLOR = 0x02,
    TERM_RIP = 0x04,
};

constexpr int SYSOP_LEVEL = 90;
constexpr int LINE_CAPTURE_SIZE = 512;
constexpr int POPUP_SLOTS = 4;
constexpr int KEY_AHEAD_SIZE = 256;

// XTRN.DAT values the door itself never reads, kept as parsed and named by
// what the host writes there. Not all of them: com_port and
// carrier_status_ptr (XTRN.DAT) and comm_type and comm_handle (DOOR32.SYS)
// sit in DoorContext, though nothing past the loader reads them.
struct DropFileExtra {
    char system_name[41];
    int32_t credits;
    char birth_date[9];
    char sex;
    char phone[13];
    uint16_t com_irq;
    uint16_t com_base;          // written in hex
    int32_t com_rate;
    uint8_t flow_control;       // Y
    uint8_t locked_rate;        // Y
    char modem_strings[6][64];
    char main_flags[27];
    char transfer_flags[27];
    uint32_t expiry;            // seconds, written in hex
    char address[31];
    char location[31];
    char postal_code[11];
    char flags3[27];
    char flags4[27];
    char real_name[26];
    int32_t dce_rate;
};

struct DoorContext {
    // From the drop file.
    char caller_name[26];
    char sysop_name[41];
    char chat_partner_name[41];
    char control_dir[128];
    char data_dir[128];
    uint8_t node_count;
    uint8_t node_number;
    uint16_t seconds_left;
    uint8_t term_flags;
    int8_t screen_rows;
    int8_t security_level;
    uint16_t caller_number;
    uint8_t com_port;
    uint32_t carrier_status_ptr;
    uint16_t program_count;
    char** program_names;
    char exemption_flags[27];
    char restriction_flags[27];
    uint16_t idle_mode;
    DropFileExtra extra;

    // Set by the command line. drop_file is the name of a drop file given
    // as the argument itself; empty, the loader looks for each in node_dir.
    char node_dir[128];
    char drop_file[16];

    // Start values set by the loader.
    int64_t call_start;
    TextAttr current_attr;
    TextAttr hotkey_text_attr;   // hotkeystr's colours: its text,
    TextAttr hotkey_key_attr;    // and the key after each ~
    uint16_t inactivity_warning;
    uint16_t inactivity_timeout;
    char wrap_carry[81];
    uint8_t default_msg_node;
    int node_file;
    uint8_t name_record_len;

    // Output state.
    uint8_t line_counter;
    uint8_t at_top_of_screen;
    // The guards' last words: their line feeds never start a pause.
    uint8_t no_paging;
    volatile std::sig_atomic_t abort_flag;   // also set by the break-key handler
    uint8_t line_capture[LINE_CAPTURE_SIZE];
    int16_t line_capture_len;
    TextAttr line_start_attr;

    // Input state.
    uint8_t key_ahead[KEY_AHEAD_SIZE];
    uint16_t key_ahead_out;
    uint16_t key_ahead_in;
    uint16_t popup_busy;
    int8_t popup_depth;
    TextAttr popup_attr[POPUP_SLOTS];
    char popup_line[POPUP_SLOTS][LINE_CAPTURE_SIZE + 1];
    // The probe asked for the cursor position and saw no answer yet: one
    // that comes later is taken out of the keys wherever it lands.
    uint8_t cursor_report_due;

    // A host that writes DOOR32.SYS instead: the door runs on one node,
    // without the node status, name and message files.
    uint8_t single_node;
    uint8_t comm_type;      // 0 local, 1 serial, 2 telnet
    // The drop file says whether the terminal shows RIP (DOOR32.SYS's
    // emulation), so the door need not ask the terminal.
    uint8_t rip_known;
    int32_t comm_handle;    // with telnet, the socket when above 2
    uint8_t hotkey_notice_shown;
    // A drop file without a screen height: screen_rows follows what the
    // caller's terminal reports (24 while it says nothing).
    uint8_t rows_from_terminal;
};

extern DoorContext ctx;

// Zeroes the whole context (process start; tests between cases); node_file
// becomes -1 and program names of an earlier load are freed.
void resetcontext();
// Takes over the loader's table of program names (count names and the
// table, all from malloc), freeing the ones taken before.
void adoptprogramnames(char** names, uint16_t count);
// Frees the program names the loader allocated. The door keeps them for the
// whole process; only a reload (tests) gives them back.
void releaseprogramnames();

// ---- String helpers --------------------------------------------------------

// Cuts at the first tab, then drops trailing bytes 0x00-0x20.
void trimright(char* s);
// Hex digits from the start of s up to NUL or space.
uint32_t parsehex(const char* s);
// A name from the host's files (user, caller, sysop, chat partner or
// program) as text to show or to put into a message header: its control
// bytes (0x01-0x1F, 0x7F) are dropped, so that no name can act as an escape
// sequence or a Ctrl-A code. Copied into out (size bytes), cut to fit.
void nametext(char* out, size_t size, const char* name);

// True when a host's flag letters (zero-ended, or filling the field) hold
// letter.
bool hasflag(const char (&flags)[27], char letter);
// Equal ignoring the case of ASCII letters, up to the first zero or n
// bytes.
bool samenocase(const char* a, const char* b, size_t n);

constexpr bool asciiletter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool asciidigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Upper case for ASCII letters only: names and keys of the DOS world.
constexpr char upcase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr uint8_t upcase(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c; }
inline void upcasestr(char* s) {
    // Written only where it changes: names are mostly upper case already.
    for (; *s; ++s)
        if (*s >= 'a' && *s <= 'z') *s = upcase(*s);
}
