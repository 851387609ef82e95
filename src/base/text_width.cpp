/*
 * Measures text in characters and screen columns, so callers can place a cursor or cut a line
 * without splitting a character. One strict decoder decides what a character is: char_length uses
 * its byte count and char_width its code point, and text_width and prefix_fitting walk a text with
 * those two. When utf8 is false the decoder is not reached and bytes count as columns.
 */
#include "base/text_width.h"

#include <langinfo.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace quorle {

namespace {

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Decodes the well-formed UTF-8 sequence at `pos`; 0 bytes when there is none.
std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& code) {
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    std::size_t length;
    char32_t min;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        min = 0x10000;
    } else {
        // A stray continuation byte cannot start a character, and 0xC0 or 0xC1 could only start an
        // overlong form.
        return 0;
    }
    if (pos + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[pos + i]);
        if (!is_continuation(c)) return 0;
        // Each step adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC, which passes its minimum of
        // 0x800.
        code = (code << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point are invalid bytes.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

bool locale_is_utf8() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

std::size_t char_length(std::string_view text, std::size_t pos, bool utf8) {
    if (!utf8) return 1;
    char32_t code;
    const std::size_t length = decode_utf8(text, pos, code);
    return length ? length : 1;
}

std::size_t previous_char_start(std::string_view text, std::size_t pos, bool utf8) {
    if (!utf8) return pos - 1;
    // A code point is at most four bytes: try the longest well-formed one that ends at `pos`.
    for (std::size_t back = 4; back >= 2; --back) {
        if (back > pos) continue;
        char32_t code;
        // The length must equal `back`, or the character ends before `pos`. For 61 C3 A9 and pos
        // 3, back 3 decodes only the one-byte 61, then back 2 matches and gives 1.
        if (decode_utf8(text, pos - back, code) == back) return pos - back;
    }
    return pos - 1;
}

int char_width(std::string_view text, std::size_t pos, std::size_t length, bool utf8) {
    if (!utf8 || length == 1) return 1;
    char32_t code;
    if (decode_utf8(text, pos, code) != length) return 1;
    const int width = ::wcwidth(static_cast<wchar_t>(code));
    return width < 0 ? 1 : width;
}

int text_width(std::string_view text, bool utf8) {
    if (!utf8) return static_cast<int>(text.size());
    int width = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = char_length(text, pos, utf8);
        width += char_width(text, pos, length, utf8);
        pos += length;
    }
    return width;
}

std::size_t prefix_fitting(std::string_view text, int columns, bool utf8) {
    if (!utf8) return std::min(text.size(), static_cast<std::size_t>(columns < 0 ? 0 : columns));
    int width = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t length = char_length(text, pos, utf8);
        const int w = char_width(text, pos, length, utf8);
        // A wide character that would straddle the limit is left out: two of them in 3 columns
        // give only the first. Marks of width 0 still join a full prefix.
        if (width + w > columns) break;
        width += w;
        pos += length;
    }
    return pos;
}

}  // namespace quorle
