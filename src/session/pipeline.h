// Incoming server text: read a block, log it, cut it into lines, run the triggers, show it.
#pragma once

#include <string>

namespace quorle {

struct Client;
struct Session;

// Reads the next block of the session's link into `delivered` (UTF-8) and acts on what came with
// it: telnet answers sent, out-of-band events handled, a failed read reported. Returns the server
// bytes of the block (at least 1 while the link is open), 0 when it ended; a send that failed on
// the way closes the session.
int read_from_mud(Client& client, std::string& delivered, Session* session);
// Reads a block and shows it line by line; a session whose link ended, or whose answers could not
// be sent, is closed once the block is done. 0 while the session stays open, non-zero when it
// was closed.
int process_session_input(Client& client, Session* session);
// An action is about to fire: what the block being walked holds before the firing line goes to
// the scrollback and the screen first, so that the action's own output shows directly above
// that line. Does nothing outside a block.
void show_block_before_action(Client& client);
// Runs the trigger steps on one line, rewriting it in place; true when a gag hides it.
bool process_line(Client& client, std::string& line, Session* session);

}  // namespace quorle
