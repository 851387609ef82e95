// Incoming server text: read a block, log it, cut it into lines, run the triggers, show it.
#pragma once

#include <string>

namespace quorle {

struct Client;
struct Session;

// 0 while the session stays open, non-zero when it was closed.
int process_session_input(Client& client, Session* session);
// Runs the trigger steps on one line, rewriting it in place; true when a gag hides it.
bool process_line(Client& client, std::string& line, Session* session);

}  // namespace quorle
