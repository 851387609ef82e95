// #alias and #unalias.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

// Both handlers return the session they were given and leave the `word` argument unused.
Session* cmd_alias(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_unalias(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
