// #terminal: whether a session's escape sequences reach the terminal, or new sessions' default.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

Session* cmd_terminal(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
