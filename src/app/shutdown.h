// The end the player asks for.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

// Closes every session, shows the farewell lines and ends the process with status 0.
[[noreturn]] void end_client(Client& client);

Session* cmd_end(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
