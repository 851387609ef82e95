// Key input on Linux: turning terminal bytes into the keys the line editor knows, and the
// keyboard thread that reads them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorle {

struct Client;

inline constexpr char EXTENDED_KEY_MESSAGE[] = "I don't handle extended keys!!!\n";
// Keys gathered into one batch at most.
inline constexpr std::size_t KEY_BATCH_SIZE = 2048;
// How long to wait for the rest of an escape sequence before a lone ESC counts as the Escape key.
inline constexpr int ESCAPE_WAIT_MS = 30;

// A cursor, function, keypad or Alt key reaches the line editor as a NUL byte followed by one
// of these codes (a line never holds NUL, so the pair cannot be typed text).
namespace xkey {
inline constexpr unsigned char UNKNOWN = 1;
inline constexpr unsigned char UP = 2;
inline constexpr unsigned char DOWN = 3;
inline constexpr unsigned char RIGHT = 4;
inline constexpr unsigned char LEFT = 5;
inline constexpr unsigned char HOME = 6;
inline constexpr unsigned char END = 7;
inline constexpr unsigned char INSERT = 8;
inline constexpr unsigned char DELETE = 9;
inline constexpr unsigned char PAGE_UP = 10;
inline constexpr unsigned char PAGE_DOWN = 11;
// Up and Down with Shift, Ctrl or Alt held (xterm's modifier parameter, rxvt's own sequences).
inline constexpr unsigned char SHIFT_UP = 12;
inline constexpr unsigned char SHIFT_DOWN = 13;
inline constexpr unsigned char CTRL_UP = 14;
inline constexpr unsigned char CTRL_DOWN = 15;
inline constexpr unsigned char ALT_UP = 16;
inline constexpr unsigned char ALT_DOWN = 17;
// PgUp, PgDn, Home and End with Alt held: the panes' paging keys, else the keys without Alt.
inline constexpr unsigned char ALT_PAGE_UP = 18;
inline constexpr unsigned char ALT_PAGE_DOWN = 19;
inline constexpr unsigned char ALT_HOME = 20;
inline constexpr unsigned char ALT_END = 21;
// F1 to F12: F1 + 0 .. F1 + 11.
inline constexpr unsigned char F1 = 0x20;
// Keypad in application mode: KP0 + digit, then the operator keys and Enter.
inline constexpr unsigned char KP0 = 0x30;
inline constexpr unsigned char KP_PLUS = 0x3A;
inline constexpr unsigned char KP_MINUS = 0x3B;
inline constexpr unsigned char KP_STAR = 0x3C;
inline constexpr unsigned char KP_SLASH = 0x3D;
inline constexpr unsigned char KP_DOT = 0x3E;
inline constexpr unsigned char KP_ENTER = 0x3F;
// Alt (ESC) with a lower-case letter: the letter's own code.
inline constexpr unsigned char ALT_A = 'a';
inline constexpr unsigned char ALT_Z = 'z';
}  // namespace xkey

// The two editor bytes of an extended key.
inline std::string extended_key(unsigned char code) {
    return std::string(1, '\0') + static_cast<char>(code);
}

struct DecodedKeys {
    // Editor keys in typing order; extended keys as NUL and their code.
    std::string keys;
    // Cursor and function keys found.
    int extended = 0;
    // Input bytes used; the rest starts an escape sequence still arriving.
    std::size_t consumed = 0;
};

// Cursor and function keys arrive as CSI (ESC [ ...) or SS3 (ESC O ...) sequences, the Linux
// console's F1-F5 as ESC [ [ x, Alt-letter as ESC and the letter; each counts as one extended key
// and yields its NUL pair (UNKNOWN for sequences no key here sends). A NUL byte (Ctrl-Space)
// is an UNKNOWN extended key too, since a line cannot hold it. With
// `input_complete` false an unfinished sequence at the end is left unconsumed; with it true an
// ESC that starts no sequence is the Escape key (byte 27).
DecodedKeys decode_keys(std::string_view input, bool input_complete);

// A terminal's answer (a title or colour report, a device attribute answer...) still under way
// at the end of the input: its rest is dropped when it comes.
struct KeyReportState {
    bool in_string = false;      // an OSC, DCS or APC answer, up to BEL or ESC backslash
    bool string_escape = false;  // its last byte was ESC
    bool in_csi = false;         // a CSI answer longer than any key
};

// decode_keys that also drops the answers a terminal writes back (cursor position, device
// attributes, mode and window reports, title and colour reports, DCS replies, mouse and focus
// reports, bracketed paste marks): they are never typed into the line and no message is shown
// for them. A long answer may span calls; `reports` carries it over.
DecodedKeys decode_keys(std::string_view input, bool input_complete, KeyReportState& reports);

// Reads key batches from the platform's keyboard for the rest of the run and feeds them to the
// line editor under the critical section. Returns only when the input ends.
void keyboard_thread(Client& client);

}  // namespace quorle
