// The small one-step commands that belong to no subsystem.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

// Declares the handlers for the switches and one-step commands, and two functions that take only
// the client. The cmd_ functions share one signature, so a caller can treat them alike; args and
// word are there even where a handler ignores them. Client and Session are only named here, which
// is enough for references and pointers but not for reaching their fields.
struct Client;
struct Session;

Session* cmd_system(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_boss(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_version(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_wizlist(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
