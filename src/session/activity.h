// Sessions the player is not looking at: a notice when one receives text, and what it received
// shown again when the player switches to it.
#pragma once

#include <string_view>

namespace quorle {

struct Client;
struct Session;

// Called on every change of the active session (update_typing_echo calls it): a session left
// behind remembers where the player stopped seeing it, and the session now active shows what
// arrived since (the last screenful, then how many more lines wait in the scrollback).
void follow_active_session(Client& client);

// An inactive session's block put `text` on its scrollback (gagged lines are not part of it):
// the first such text since the session went away gives one notice, unless the session is
// snooped, whose text the player sees as it comes.
void note_inactive_text(Client& client, Session& session, std::string_view text);

}  // namespace quorle
