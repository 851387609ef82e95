#include "app/keys.h"

#include <vector>

#include "app/editor.h"
#include "app/startup.h"
#include "base/client.h"
#include "terminal/ecma48.h"

namespace quorle {

namespace {

constexpr char ESC = 27;
constexpr char BEL = 7;
constexpr char CAN = 24;
constexpr char SUB = 26;
constexpr std::size_t MAX_SEQUENCE_LENGTH = 32;

enum class Sequence { complete, incomplete, none };

// Length of the escape sequence at the start of `s` (which begins with ESC).
Sequence match_sequence(std::string_view s, std::size_t& length) {
    if (s.size() < 2) return Sequence::incomplete;
    char kind = s[1];
    if (kind >= 'a' && kind <= 'z') {
        length = 2;  // Alt-letter
        return Sequence::complete;
    }
    if (kind != '[' && kind != 'O') return Sequence::none;
    std::size_t i = 2;
    if (kind == '[' && i < s.size() && s[i] == '[') {
        // Linux console F1-F5: ESC [ [ A .. E
        if (s.size() < 4) return Sequence::incomplete;
        length = 4;
        return Sequence::complete;
    }
    while (i < s.size() && is_csi_parameter(static_cast<unsigned char>(s[i])))
        ++i;
    if (kind == '[') {
        while (i < s.size() && is_csi_intermediate(static_cast<unsigned char>(s[i])))
            ++i;
    }
    if (i == s.size()) return Sequence::incomplete;
    if (!is_csi_final(static_cast<unsigned char>(s[i]))) return Sequence::none;
    length = i + 1;
    return Sequence::complete;
}

// The key a complete sequence stands for.
unsigned char key_of_sequence(std::string_view s) {
    const char kind = s[1];
    const char last = s.back();
    if (kind >= 'a' && kind <= 'z') return static_cast<unsigned char>(xkey::ALT_A + (kind - 'a'));
    if (kind == '[' && s[2] == '[') {
        if (last >= 'A' && last <= 'E') return static_cast<unsigned char>(xkey::F1 + (last - 'A'));
        return xkey::UNKNOWN;
    }
    // ESC [ 1 ; m A: the modifier m is 1 + (1 Shift, 2 Alt, 4 Ctrl).
    const std::size_t semicolon = s.find(';');
    const int modifier = semicolon != std::string_view::npos && semicolon + 2 == s.size() - 1
                             ? s[semicolon + 1] - '0'
                             : 1;
    constexpr int ALT = 3;
    if (last == 'A' || last == 'B') {
        const bool up = last == 'A';
        switch (modifier) {
            case 2:
                return up ? xkey::SHIFT_UP : xkey::SHIFT_DOWN;
            case 3:
                return up ? xkey::ALT_UP : xkey::ALT_DOWN;
            case 5:
                return up ? xkey::CTRL_UP : xkey::CTRL_DOWN;
            default:
                return up ? xkey::UP : xkey::DOWN;
        }
    }
    // rxvt: ESC [ a / b with Shift, ESC O a / b with Ctrl.
    if (s.size() == 3 && (last == 'a' || last == 'b')) {
        if (kind == '[') return last == 'a' ? xkey::SHIFT_UP : xkey::SHIFT_DOWN;
        return last == 'a' ? xkey::CTRL_UP : xkey::CTRL_DOWN;
    }
    switch (last) {
        case 'C':
            return xkey::RIGHT;
        case 'D':
            return xkey::LEFT;
        case 'H':
            return modifier == ALT ? xkey::ALT_HOME : xkey::HOME;
        case 'F':
            return modifier == ALT ? xkey::ALT_END : xkey::END;
        default:
            break;
    }
    if (kind == 'O') {
        if (last >= 'P' && last <= 'S') return static_cast<unsigned char>(xkey::F1 + (last - 'P'));
        if (last >= 'p' && last <= 'y') return static_cast<unsigned char>(xkey::KP0 + (last - 'p'));
        switch (last) {
            case 'k':
                return xkey::KP_PLUS;
            case 'm':
                return xkey::KP_MINUS;
            case 'j':
                return xkey::KP_STAR;
            case 'o':
                return xkey::KP_SLASH;
            case 'n':
                return xkey::KP_DOT;
            case 'M':
                return xkey::KP_ENTER;
            default:
                return xkey::UNKNOWN;
        }
    }
    if (last != '~') return xkey::UNKNOWN;
    // ESC [ number ~, perhaps with modifiers after a ';', which only PgUp and PgDn heed.
    // No key has a number past two digits; a longer one is some other key and must not overflow.
    int number = 0;
    for (std::size_t i = 2; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        number = number < 1000 ? number * 10 + (s[i] - '0') : 1000;
    switch (number) {
        case 1:
        case 7:
            return xkey::HOME;
        case 2:
            return xkey::INSERT;
        case 3:
            return xkey::DELETE;
        case 4:
        case 8:
            return xkey::END;
        case 5:
            return modifier == ALT ? xkey::ALT_PAGE_UP : xkey::PAGE_UP;
        case 6:
            return modifier == ALT ? xkey::ALT_PAGE_DOWN : xkey::PAGE_DOWN;
        default:
            break;
    }
    if (number >= 11 && number <= 15) return static_cast<unsigned char>(xkey::F1 + number - 11);
    if (number >= 17 && number <= 21) return static_cast<unsigned char>(xkey::F1 + 5 + number - 17);
    if (number == 23 || number == 24)
        return static_cast<unsigned char>(xkey::F1 + 10 + number - 23);
    return xkey::UNKNOWN;
}

// The answers a terminal writes back on its own (never keys): in `s`, a whole CSI sequence.
bool is_answer(std::string_view s) {
    if (s.size() < 3 || s[1] != '[') return false;
    const char first = s[2];
    const char last = s.back();
    // Private markers: device attributes (? >), mode reports, SGR mouse reports (<).
    if (first == '<' || first == '=' || first == '>' || first == '?') return true;
    const std::string_view body = s.substr(2, s.size() - 3);
    switch (last) {
        case 'R':  // cursor position: row;column
            return body.find(';') != std::string_view::npos;
        case 'n':  // device status
        case 't':  // window reports
        case 'y':  // mode reports (with $)
        case 'I':  // focus in and out
        case 'O':
            return true;
        case '~':  // the marks around a bracketed paste
            return body == "200" || body == "201";
        default:
            return false;
    }
}

struct Answer {
    enum Kind { none, waiting, whole, string } kind = none;
    std::size_t length = 0;
};

// Answers that match_sequence does not take: control strings (OSC, DCS, APC) and the X10
// mouse report, whose three bytes after ESC [ M are raw.
Answer match_answer(std::string_view s, bool input_complete) {
    if (s.size() < 2) return {};
    const char kind = s[1];
    if (kind == ']' || kind == 'P' || kind == '_') {
        if (s.size() < 3) return {input_complete ? Answer::none : Answer::waiting};
        const char c = s[2];
        const bool digit = c >= '0' && c <= '9';
        // Title and colour reports (ESC ] l, ESC ] L, ESC ] 10;...), DCS replies (ESC P 1 $ r,
        // ESC P > | ...), graphics replies (ESC _ G).
        const bool answer = kind == ']'   ? digit || c == 'l' || c == 'L'
                            : kind == 'P' ? digit || c == '!' || c == '>' || c == '$' || c == '+'
                                          : c == 'G';
        return {answer ? Answer::string : Answer::none};
    }
    if (kind == '[' && s.size() >= 3 && s[2] == 'M') {
        if (s.size() >= 6) return {Answer::whole, 6};
        return {input_complete ? Answer::whole : Answer::waiting, s.size()};
    }
    return {};
}

// Reads keys (at most `limit` bytes) onto `pending`; false at end of input.
bool read_some(Platform& platform, std::string& pending, std::size_t limit) {
    char buffer[KEY_BATCH_SIZE];
    if (limit > sizeof buffer) limit = sizeof buffer;
    if (limit == 0) return true;
    const std::size_t n = platform.read_keys(buffer, limit);
    pending.append(buffer, n);
    return n > 0;
}

std::vector<int> session_sockets(Client& client) {
    std::vector<int> sockets;
    for (auto& s : client.session_list)
        sockets.push_back(s->link.socket);
    return sockets;
}

// Runs one batch under the critical section and wakes the network loop when the set of
// sessions or the active one changed, so a session opened from the keyboard is served at once
// and the panes show the buffers of the session switched to.
void handle_batch(Client& client, std::string_view batch) {
    std::vector<int> before, after;
    bool switched = false;
    {
        CriticalSection guard(client.critical);
        before = session_sockets(client);
        const Session* active = client.active_session;
        handle_key_batch(client, batch);
        client.reap_closed_sessions();
        after = session_sockets(client);
        switched = client.active_session != active;
    }
    if (before != after || switched) wake_network_loop(client);
}

}  // namespace

DecodedKeys decode_keys(std::string_view input, bool input_complete) {
    KeyReportState reports;
    return decode_keys(input, input_complete, reports);
}

DecodedKeys decode_keys(std::string_view input, bool input_complete, KeyReportState& reports) {
    // A terminal told to answer with 8-bit controls sends them as UTF-8 code points (C2 9B
    // for CSI, C2 9D for OSC, C2 9C for ST...): as ESC and the matching byte they are the same
    // length, so they are read in their 7-bit form. Nobody types a C1 control.
    std::string seven_bit;
    for (std::size_t at = input.find('\xc2'); at != std::string_view::npos && at + 1 < input.size();
         at = input.find('\xc2', at + 1)) {
        const auto next = static_cast<unsigned char>(input[at + 1]);
        if (next < 0x80 || next > 0x9F) continue;
        if (seven_bit.empty()) seven_bit.assign(input);
        seven_bit[at] = ESC;
        seven_bit[at + 1] = static_cast<char>(next - 0x40);
    }
    if (!seven_bit.empty()) input = seven_bit;
    DecodedKeys out;
    std::size_t i = 0;
    while (i < input.size()) {
        char c = input[i];
        // The first half of a C1 control waits for the second.
        if (c == '\xc2' && i + 1 == input.size() && !input_complete) break;
        if (reports.in_string) {
            if (reports.string_escape) {
                // ESC backslash ends the answer; ESC and anything else ends it too.
                reports.in_string = reports.string_escape = false;
                if (c == '\\') ++i;
                continue;
            }
            if (c == '\r' || c == '\n') {
                // No answer holds a line end: the player's Enter ends an answer cut short.
                reports.in_string = false;
                continue;
            }
            ++i;
            if (c == ESC)
                reports.string_escape = true;
            else if (c == BEL || c == CAN || c == SUB)
                reports.in_string = false;
            continue;
        }
        if (reports.in_csi) {
            const auto u = static_cast<unsigned char>(c);
            if (is_csi_final(u)) {
                reports.in_csi = false;
                ++i;
            } else if (is_csi_parameter(u) || is_csi_intermediate(u)) {
                ++i;
            } else {
                reports.in_csi = false;
            }
            continue;
        }
        if (c == '\0') {
            ++out.extended;
            out.keys += extended_key(xkey::UNKNOWN);
            ++i;
            continue;
        }
        if (c != ESC) {
            out.keys += c;
            ++i;
            continue;
        }
        const std::string_view rest = input.substr(i);
        const Answer answer = match_answer(rest, input_complete);
        if (answer.kind == Answer::waiting) break;
        if (answer.kind == Answer::string) {
            reports.in_string = true;
            i += 2;
            continue;
        }
        if (answer.kind == Answer::whole) {
            i += answer.length;
            continue;
        }
        std::size_t length = 0;
        Sequence found = match_sequence(rest, length);
        if (found == Sequence::complete && is_answer(rest.substr(0, length))) {
            i += length;
        } else if (found == Sequence::complete) {
            ++out.extended;
            out.keys += extended_key(key_of_sequence(rest.substr(0, length)));
            i += length;
        } else if (found == Sequence::incomplete && !input_complete) {
            break;
        } else if (found == Sequence::incomplete && rest.size() > 2 && rest[1] == '[' &&
                   is_csi_parameter(static_cast<unsigned char>(rest[2])) &&
                   (rest[2] >= '<' || rest.size() < MAX_SEQUENCE_LENGTH)) {
            // A CSI with parameters that did not finish in time, or a long one with the marker
            // of an answer, is an answer cut short: what is here goes, and so does its rest.
            // (Any other sequence longer than a key is typed text.)
            reports.in_csi = true;
            i = input.size();
        } else {
            out.keys += ESC;
            ++i;
        }
    }
    out.consumed = i;
    return out;
}

void keyboard_thread(Client& client) {
    Platform& keyboard = client.platform;
    std::string pending;  // bytes read but not yet decoded: the start of an escape sequence
    KeyReportState reports;
    bool ended = false;
    for (;;) {
        std::string batch;
        // A sequence left unfinished by a full batch is decided before waiting for new keys.
        if (pending.empty() && !read_some(keyboard, pending, KEY_BATCH_SIZE)) return;
        for (;;) {
            DecodedKeys decoded = decode_keys(pending, false, reports);
            // No key sends a longer sequence; a longer one is typed text, not a key.
            bool too_long = pending.size() >= MAX_SEQUENCE_LENGTH;
            if (!pending.empty() && decoded.consumed == 0 &&
                (ended || too_long ||
                 (!keyboard.keys_waiting(0) && !keyboard.keys_waiting(ESCAPE_WAIT_MS)))) {
                decoded = decode_keys(pending, true, reports);
            }
            batch += decoded.keys;
            pending.erase(0, decoded.consumed);
            std::size_t room = KEY_BATCH_SIZE > batch.size() + pending.size()
                                   ? KEY_BATCH_SIZE - batch.size() - pending.size()
                                   : 0;
            if (room == 0 || ended) break;
            if (!pending.empty()) {
                // An unfinished sequence waits briefly for its remaining bytes.
                if (!keyboard.keys_waiting(ESCAPE_WAIT_MS)) continue;
            } else if (!keyboard.keys_waiting(0)) {
                break;
            }
            if (!read_some(keyboard, pending, room)) ended = true;
        }
        if (!batch.empty()) handle_batch(client, batch);
        if (ended && pending.empty()) return;
    }
}

}  // namespace quorle
