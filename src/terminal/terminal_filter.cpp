#include "terminal/terminal_filter.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "terminal/ecma48.h"
#include "terminal/printable_run.h"

namespace quorle {

namespace {

using Step = TerminalFilterState::Step;

constexpr unsigned char ESC = 0x1b;
constexpr unsigned char BEL = 0x07;
constexpr unsigned char CAN = 0x18;
constexpr unsigned char SUB = 0x1a;
constexpr unsigned char DEL = 0x7f;
// No SGR sequence worth showing is longer; a longer sequence is dropped whole.
constexpr std::size_t MAX_SEQUENCE = 64;

// Calls `each` with every parameter of a CSI sequence as a number ("" counts as 0).
template <typename Each>
void for_each_parameter(std::string_view body, Each each) {
    long value = 0;
    for (std::size_t i = 0; i <= body.size(); ++i) {
        if (i == body.size() || body[i] == ';' || body[i] == ':') {
            each(value);
            value = 0;
        } else if (body[i] >= '0' && body[i] <= '9') {
            value = value < 100000 ? value * 10 + (body[i] - '0') : value;
        }
    }
}

unsigned private_mode_bit(long mode) {
    using namespace terminal_mode;
    switch (mode) {
        case 1:
            return CURSOR_KEYS;
        case 6:
            return ORIGIN;
        case 25:
            return CURSOR_HIDDEN;
        case 47:
        case 1047:
        case 1049:
            return ALTERNATE_SCREEN;
        case 66:
            return KEYPAD;
        case 1000:
        case 1001:
        case 1002:
        case 1003:
        case 1005:
        case 1006:
        case 1015:
        case 1016:
            return MOUSE;
        case 1004:
            return FOCUS_EVENTS;
        case 2004:
            return BRACKETED_PASTE;
        default:
            return 0;
    }
}

constexpr unsigned ALL_MODES = (terminal_mode::ORIGIN << 1) - 1;

// What a whole CSI sequence ("ESC [" ... final) may do to the terminal.
void note_csi(std::string_view sequence, TerminalNotes& notes) {
    const char final = sequence.back();
    std::string_view body = sequence.substr(2, sequence.size() - 3);
    char prefix = 0;
    if (!body.empty() && body[0] >= 0x3C && body[0] <= 0x3F) {
        prefix = body[0];
        body.remove_prefix(1);
    }
    std::size_t middle = body.size();
    while (middle > 0 && is_csi_intermediate(static_cast<unsigned char>(body[middle - 1])))
        --middle;
    const std::string_view intermediates = body.substr(middle);
    body = body.substr(0, middle);

    if (prefix == '?' && intermediates.empty() && (final == 'h' || final == 'l')) {
        for_each_parameter(body, [&](long mode) {
            const unsigned bit = private_mode_bit(mode);
            notes.modes |= bit;
            if (bit & (terminal_mode::ALTERNATE_SCREEN | terminal_mode::ORIGIN))
                notes.layout = true;
        });
        return;
    }
    if (prefix == '?' && intermediates.empty() && final == 'r') {
        // XTRESTORE brings back modes saved earlier: any of them.
        notes.modes |= ALL_MODES;
        notes.layout = true;
        return;
    }
    if (prefix != 0) return;
    if (intermediates == "!" && final == 'p') {
        // DECSTR, the soft reset.
        notes.modes |= terminal_mode::SCROLL_REGION;
        notes.layout = true;
        return;
    }
    if (!intermediates.empty()) return;
    switch (final) {
        case 'r':
            notes.modes |= terminal_mode::SCROLL_REGION;
            notes.layout = true;
            break;
        case 'J':  // erasing the display takes the divider and the input line with it
        case 't':  // window operations
            notes.layout = true;
            break;
        case 's':
        case 'u':
            // The saved cursor is where the split screen keeps the output's place.
            if (body.empty()) notes.layout = true;
            break;
        default:
            break;
    }
}

// "ESC [" digits, ';' and ':' "m": a colour or text effect, nothing else.
bool is_sgr(std::string_view sequence) {
    if (sequence.size() < 3 || sequence.back() != 'm') return false;
    for (std::size_t i = 2; i + 1 < sequence.size(); ++i) {
        const char c = sequence[i];
        if (!((c >= '0' && c <= '9') || c == ';' || c == ':')) return false;
    }
    return true;
}

// Bytes that pass as they are: printable ASCII, CR, LF, TAB and BS.
constexpr auto PLAIN = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x7F; ++c)
        table[c] = true;
    for (char c : {'\r', '\n', '\t', '\b'})
        table[static_cast<unsigned char>(c)] = true;
    return table;
}();

// The end of the run of bytes that pass as they are from `i`.
std::size_t plain_end(std::string_view in, std::size_t i) {
    const auto* data = reinterpret_cast<const unsigned char*>(in.data());
    for (;;) {
        i = printable_run_end(in, i, true);
        if (i == in.size() || !PLAIN[data[i]]) return i;
        ++i;  // a line end, TAB or BS
    }
}

// The end of a plain CSI sequence (ESC [ parameters intermediates final, no longer than any
// kept) starting at `i`, or 0 when it is not whole here or not plain.
std::size_t whole_csi_end(const unsigned char* data, std::size_t i, std::size_t size) {
    std::size_t k = i + 1;
    if (k >= size || data[k] != '[') return 0;
    const std::size_t limit = std::min(size, i + MAX_SEQUENCE);
    for (++k; k < limit; ++k) {
        if (is_csi_final(data[k])) return k + 1;
        if (!is_csi_parameter(data[k]) && !is_csi_intermediate(data[k])) return 0;
    }
    return 0;
}

class Filter {
  public:
    Filter(TerminalFilterState& state, std::string* out, std::int64_t now)
        : s_(state), out_(out), now_(now) {}

    void run(std::string_view in) {
        const auto* data = reinterpret_cast<const unsigned char*>(in.data());
        const std::size_t size = in.size();
        std::size_t i = 0;
        while (i < size) {
            if (!out_ && (s_.step == Step::text || s_.step == Step::utf8)) {
                // Raw text only needs reading where a sequence starts.
                const void* esc = std::memchr(data + i, ESC, size - i);
                start(Step::text);
                if (!esc) return;
                i = static_cast<std::size_t>(static_cast<const unsigned char*>(esc) - data);
            }
            if (s_.step == Step::text) {
                // Printable runs and line ends go out in one piece.
                const std::size_t j = plain_end(in, i);
                if (j > i) {
                    emit(in.substr(i, j - i));
                    i = j;
                    continue;
                }
                // A CSI sequence whole in this text is taken at once.
                if (data[i] == ESC) {
                    const std::size_t end = whole_csi_end(data, i, size);
                    if (end != 0) {
                        const std::string_view sequence = in.substr(i, end - i);
                        if (is_sgr(sequence)) emit(sequence);
                        if (!out_) note_csi(sequence, notes);
                        i = end;
                        continue;
                    }
                }
            }
            take(data[i]);
            ++i;
        }
    }

    TerminalNotes notes;

  private:
    void emit(std::string_view bytes) {
        if (out_) out_->append(bytes);
    }
    void emit(unsigned char c) {
        if (out_) out_->push_back(static_cast<char>(c));
    }

    void hold(unsigned char c) {
        if (s_.held.size() < MAX_SEQUENCE)
            s_.held.push_back(static_cast<char>(c));
        else
            s_.held_overflow = true;
    }

    void start(Step step) {
        s_.step = step;
        s_.held.clear();
        s_.held_overflow = false;
    }

    // A control byte met in text or inside an escape sequence (where terminals carry it out
    // and go on with the sequence).
    void control(unsigned char c) {
        switch (c) {
            case '\r':
            case '\n':
            case '\t':
            case '\b':
                emit(c);
                break;
            case BEL:
                if (now_ != s_.last_bell) {
                    s_.last_bell = now_;
                    emit(c);
                }
                break;
            default:
                break;  // every other control is dropped
        }
    }

    void take(unsigned char c) {
        switch (s_.step) {
            case Step::text:
                return text(c);
            case Step::utf8:
                return utf8(c);
            case Step::escape:
                return escape(c);
            case Step::escape_middle:
                return escape_middle(c);
            case Step::csi:
                return csi(c);
            case Step::control_string:
                return control_string(c);
            case Step::string_escape:
                return string_escape(c);
        }
    }

    void text(unsigned char c) {
        if (c == ESC) return start(Step::escape);
        if (c < 0x20) return control(c);
        if (c < DEL) return emit(c);
        if (c == DEL) return;
        // A UTF-8 lead byte: the character is held until it is whole.
        int left = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            left = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            left = 2;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            left = 3;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        }
        if (left == 0) {
            // A byte no UTF-8 character starts with: in 0x80-0x9F a terminal may read it as a
            // C1 control, so it goes; others show as the terminal likes (as they always did).
            if (c >= 0xA0) emit(c);
            return;
        }
        start(Step::utf8);
        s_.held.push_back(static_cast<char>(c));
        s_.utf8_left = left;
        s_.utf8_low = low;
        s_.utf8_high = high;
    }

    void utf8(unsigned char c) {
        if (c >= s_.utf8_low && c <= s_.utf8_high) {
            s_.held.push_back(static_cast<char>(c));
            s_.utf8_low = 0x80;
            s_.utf8_high = 0xBF;
            if (--s_.utf8_left > 0) return;
            // U+0080 to U+009F are the C1 controls.
            const auto lead = static_cast<unsigned char>(s_.held[0]);
            const auto next = static_cast<unsigned char>(s_.held[1]);
            if (!(lead == 0xC2 && next <= 0x9F)) emit(s_.held);
            start(Step::text);
            return;
        }
        // A broken character: its bytes go as stray bytes would, and `c` starts afresh.
        for (char b : s_.held) {
            const auto u = static_cast<unsigned char>(b);
            if (u < 0x80 || u > 0x9F) emit(u);
        }
        start(Step::text);
        text(c);
    }

    // After a sequence was cut by a byte that cannot be in it: the byte is taken as text.
    void abandon(unsigned char c) {
        start(Step::text);
        text(c);
    }

    void escape(unsigned char c) {
        if (c == '[') {
            start(Step::csi);
            s_.held.assign("\x1b[");
        } else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
            start(Step::control_string);
        } else if (is_csi_intermediate(c)) {
            start(Step::escape_middle);
        } else if (c >= 0x30 && c <= 0x7E) {
            // A two-byte sequence: dropped; the raw mode notes what it does.
            if (c == 'c') {
                notes.layout = true;
            } else if (c == '=') {
                notes.modes |= terminal_mode::KEYPAD;
            } else if (c == '7' || c == '8') {
                notes.layout = true;
            }
            start(Step::text);
        } else if (c == ESC) {
            start(Step::escape);
        } else if (c == CAN || c == SUB) {
            start(Step::text);
        } else if (c < 0x20) {
            control(c);
        } else if (c != DEL) {
            abandon(c);
        }
    }

    void escape_middle(unsigned char c) {
        if (is_csi_intermediate(c)) return;
        if (c >= 0x30 && c <= 0x7E) return start(Step::text);
        if (c == ESC) return start(Step::escape);
        if (c == CAN || c == SUB) return start(Step::text);
        if (c < 0x20) return control(c);
        if (c != DEL) abandon(c);
    }

    void csi(unsigned char c) {
        if (is_csi_parameter(c) || is_csi_intermediate(c)) return hold(c);
        if (is_csi_final(c)) {
            hold(c);
            if (!s_.held_overflow) {
                if (is_sgr(s_.held)) emit(s_.held);
                note_csi(s_.held, notes);
            } else if (c == 'r' || c == 'h' || c == 'l') {
                // Too long to read: it may have set anything.
                notes.modes |= ALL_MODES;
                notes.layout = true;
            }
            return start(Step::text);
        }
        if (c == ESC) return start(Step::escape);
        if (c == CAN || c == SUB) return start(Step::text);
        if (c < 0x20) return control(c);
        if (c != DEL) abandon(c);
    }

    void control_string(unsigned char c) {
        if (c == ESC) return start(Step::string_escape);
        if (c == BEL || c == CAN || c == SUB) return start(Step::text);
        // A line end ends the string too, so a string the server never ends cannot hide the
        // rest of its text; the line end itself shows.
        if (c == '\r' || c == '\n') {
            start(Step::text);
            emit(c);
        }
    }

    void string_escape(unsigned char c) {
        if (c == '\\') return start(Step::text);
        // ESC and anything but a backslash ends the string and starts a new sequence.
        start(Step::escape);
        escape(c);
    }

    TerminalFilterState& s_;
    std::string* out_;
    std::int64_t now_;
};

}  // namespace

TerminalNotes terminal_filter(TerminalFilterState& state, std::string_view in, std::string& out,
                              std::int64_t now) {
    if (state.raw) {
        out.append(in);
        Filter filter(state, nullptr, now);
        filter.run(in);
        return filter.notes;
    }
    Filter filter(state, &out, now);
    filter.run(in);
    filter.notes = TerminalNotes{};
    return filter.notes;
}

}  // namespace quorle
