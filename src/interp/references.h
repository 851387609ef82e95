// Replacement of %0-%9 / $0-$9 argument references and $name variable references.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

void replace_arguments(Client& client, std::string_view text, std::string& out);
void replace_variables(Client& client, std::string_view text, std::string& out, Session* session);
void prepare_command_text(Client& client, std::string_view text, std::string& out,
                          Session* session);

}  // namespace quorle
