// The terminal stage of a session: server text (UTF-8, after the charset stage) in, what may
// reach the player's terminal out. It knows nothing of the command language.
//
// In the safe mode, the default, only printable text, CR, LF, TAB, BS, SGR colour sequences and
// BEL (at most one per clock second) pass; every other escape sequence, control string (OSC, DCS,
// APC, PM, SOS), C1 control and control byte is removed, whole even when the server's reads cut
// it in two. In the raw mode everything passes, and the stage only notes what the text may have
// done to the terminal, so that the client can undo it.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace quorle {

// Terminal modes that server text may have set; the exit resets the ones noted.
namespace terminal_mode {
inline constexpr unsigned CURSOR_HIDDEN = 1u << 0;     // DECTCEM (?25)
inline constexpr unsigned MOUSE = 1u << 1;             // ?1000 ?1002 ?1003 ?1005 ?1006 ?1015 ...
inline constexpr unsigned BRACKETED_PASTE = 1u << 2;   // ?2004
inline constexpr unsigned ALTERNATE_SCREEN = 1u << 3;  // ?47 ?1047 ?1049
inline constexpr unsigned SCROLL_REGION = 1u << 4;     // DECSTBM
inline constexpr unsigned CURSOR_KEYS = 1u << 5;       // DECCKM (?1)
inline constexpr unsigned KEYPAD = 1u << 6;            // DECKPAM (ESC =), DECNKM (?66)
inline constexpr unsigned FOCUS_EVENTS = 1u << 7;      // ?1004
inline constexpr unsigned ORIGIN = 1u << 8;            // DECOM (?6)
}  // namespace terminal_mode

// What raw text did, as far as the client cares.
struct TerminalNotes {
    // Modes (terminal_mode bits) the text may have set.
    unsigned modes = 0;
    // The text may have moved, cleared or reset what the split screen drew (a scrolling region,
    // a terminal reset, a cleared screen, the saved cursor).
    bool layout = false;
};

struct TerminalFilterState {
    // #terminal raw: everything passes.
    bool raw = false;

    // Where the parse stands; kept between calls so a sequence cut across reads is still
    // taken whole.
    enum class Step : std::uint8_t {
        text,
        utf8,            // inside a multi-byte character
        escape,          // after ESC
        escape_middle,   // ESC and intermediate bytes
        csi,             // ESC [ ...
        control_string,  // OSC, DCS, APC, PM, SOS: dropped up to its end
        string_escape,   // ESC inside a control string (ST is ESC \)
    };
    Step step = Step::text;
    // The bytes of the sequence or character under way (bounded: a longer one is no SGR).
    std::string held;
    bool held_overflow = false;
    // A UTF-8 character: bytes still to come, and the range the next one must be in.
    int utf8_left = 0;
    unsigned char utf8_low = 0x80;
    unsigned char utf8_high = 0xBF;
    // The clock second of the last BEL let through.
    std::int64_t last_bell = std::numeric_limits<std::int64_t>::min();
};

// Appends to `out` what of `in` may reach the terminal (all of it in the raw mode). `now` is the
// clock in seconds, for the BEL rate. Returns what raw text may have done.
TerminalNotes terminal_filter(TerminalFilterState& state, std::string_view in, std::string& out,
                              std::int64_t now);

}  // namespace quorle
