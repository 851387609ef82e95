// Hooks: command lines run when an out-of-band package arrives, like actions on server lines.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;
struct TriggerList;

// Case-insensitive wildcard test of a hook's pattern against a package name ("Char.*" takes every
// package under Char).
bool hook_matches(std::string_view pattern, std::string_view package);
// Runs, in list order, every hook of the session whose pattern takes `package`, with %0 the
// package and %1 its payload text. Stops when a command closes the session.
void fire_hooks(Client& client, Session* session, std::string_view package,
                std::string_view payload);

Session* cmd_hook(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_unhook(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
