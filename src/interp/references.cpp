#include "interp/references.h"

#include <cstdlib>

#include "core/client.h"

namespace quorle {

void replace_arguments(Client&, std::string_view, std::string&) {}
void replace_variables(Client&, std::string_view, std::string&, Session*) {}
void prepare_command_text(Client&, std::string_view, std::string&, Session*) {}

}  // namespace quorle
