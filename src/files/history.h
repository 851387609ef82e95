// Per-session history with ! recall.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

// Declares history expansion, which can rewrite its line in place, and history adding, which only
// reads the line.
struct Client;
struct Session;

void history_expand(Client& client, std::string& line, Session* session);
void history_add(Session* session, std::string_view line);

Session* cmd_history(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
