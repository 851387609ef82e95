// Scanners that cut one argument off the front of a command text. Each returns the position in
// the input where it stopped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorle {

struct Client;

std::size_t skip_blanks(std::string_view text, std::size_t pos = 0);
// whole = false: word form; true: rest form. Shows "#Unmatched braces error!" on an open brace.
std::size_t take_argument(Client& client, std::string_view text, std::string& out, bool whole);
std::size_t take_word(std::string_view text, std::string& out);
std::size_t take_rest(std::string_view text, std::string& out);
std::size_t take_command_rest(std::string_view text, std::string& out);

}  // namespace quorle
