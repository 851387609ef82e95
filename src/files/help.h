// #help from the help file.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

Session* cmd_help(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
