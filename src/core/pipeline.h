// Incoming server text: read a block, log it, cut it into lines, run the triggers, show it.
#pragma once

#include <string>

namespace quorle {

struct Client;
struct Session;

// 0 while the session stays open, non-zero when it was closed.
int process_session_input(Client& client, Session* session);
// An action is about to fire: what the block being walked holds before the firing line goes to
// the scrollback and the screen first, so that the action's own output shows directly above
// that line. Does nothing outside a block.
void show_block_before_action(Client& client);
// Runs the trigger steps on one line, rewriting it in place; true when a gag hides it.
bool process_line(Client& client, std::string& line, Session* session);

}  // namespace quorle
