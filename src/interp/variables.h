// #variable, #unvariable, #toupper, #tolower.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

// Replaces the variable `name` of the session (or the common list) by `value`.
void set_variable(Client& client, Session* session, std::string_view name, std::string_view value);

Session* cmd_variable(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_unvariable(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_toupper(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_tolower(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
