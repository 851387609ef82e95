// The terminal stage on arbitrary server text: however the reads cut it, the safe mode shows the
// same bytes, and they hold nothing but text, line ends, TAB, BS, BEL and SGR sequences; the raw
// mode shows everything.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "terminal/terminal_filter.h"

using namespace quorle;

namespace {

// Only what the safe mode may let through: no control but CR LF TAB BS BEL, ESC only to start
// an SGR sequence, no C1 control as a UTF-8 code point or as a stray byte.
bool only_text_and_colours(const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == 0x1b) {
            if (i + 1 >= s.size() || s[i + 1] != '[') return false;
            std::size_t k = i + 2;
            while (k < s.size() && ((s[k] >= '0' && s[k] <= '9') || s[k] == ';' || s[k] == ':'))
                ++k;
            if (k >= s.size() || s[k] != 'm') return false;
            i = k;
        } else if (c < 0x20) {
            if (c != '\r' && c != '\n' && c != '\t' && c != '\b' && c != 0x07) return false;
        } else if (c == 0x7f) {
            return false;
        } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
            return false;
        } else if (c >= 0x80 && c <= 0x9f) {
            // Allowed only as a continuation byte of a character begun just before.
            if (i == 0) return false;
            const auto before = static_cast<unsigned char>(s[i - 1]);
            if (before < 0x80) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t step = 1 + data[0] % 13;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    TerminalFilterState whole;
    std::string one_pass;
    terminal_filter(whole, bytes, one_pass, 0);
    TerminalFilterState pieces;
    std::string cut;
    for (std::size_t at = 0; at < bytes.size(); at += step)
        terminal_filter(pieces, std::string_view(bytes).substr(at, step), cut, 0);
    if (cut != one_pass) std::abort();
    if (!only_text_and_colours(one_pass)) std::abort();
    if (one_pass.size() > bytes.size()) std::abort();

    TerminalFilterState raw;
    raw.raw = true;
    std::string all;
    terminal_filter(raw, bytes, all, 0);
    if (all != bytes) std::abort();
    return 0;
}
