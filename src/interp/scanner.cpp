#include "interp/scanner.h"

#include <cstdlib>

#include "core/client.h"

namespace quorle {

std::size_t skip_blanks(std::string_view, std::size_t) {
    return 0;
}
std::size_t take_argument(Client&, std::string_view, std::string&, bool) {
    return 0;
}
std::size_t take_word(std::string_view, std::string&) {
    return 0;
}
std::size_t take_rest(std::string_view, std::string&) {
    return 0;
}
std::size_t take_command_rest(std::string_view, std::string&) {
    return 0;
}

}  // namespace quorle
