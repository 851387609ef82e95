// Characters and display columns of typed text. Under a UTF-8 locale a character is a whole
// code point and takes the columns wcwidth gives it; invalid bytes are characters of one column.
// Otherwise every byte is a character of one column.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorle {

// True when LC_CTYPE (as set by setlocale) is a UTF-8 locale.
bool locale_is_utf8();

// Bytes of the character that starts at `pos` (at least 1; `pos` must be inside `text`).
std::size_t char_length(std::string_view text, std::size_t pos, bool utf8);
// Start of the character that ends just before `pos` (`pos` > 0).
std::size_t previous_char_start(std::string_view text, std::size_t pos, bool utf8);
// Columns of the character of `length` bytes at `pos`: 0 for combining marks, 2 for wide
// characters, 1 for everything else (invalid bytes and unprintable code points included).
int char_width(std::string_view text, std::size_t pos, std::size_t length, bool utf8);
// Columns of a whole text.
int text_width(std::string_view text, bool utf8);
// The longest prefix of `text` that fits in `columns` columns without cutting a character.
std::size_t prefix_fitting(std::string_view text, int columns, bool utf8);

}  // namespace quorle
