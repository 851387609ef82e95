// #charset: which charset a session's server speaks, or new sessions' default.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

Session* cmd_charset(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
