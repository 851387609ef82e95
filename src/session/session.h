// The session record and the commands that open, list, switch, snoop and close sessions.
#pragma once

#include <string>
#include <string_view>

#include "base/client.h"
#include "triggers/lists.h"

namespace quorle {

Session* open_session(Client& client, std::string_view name, std::string_view address,
                      Session* current);
// Makes the record of a connected socket: copies of the common lists, put at the head of the
// session list and made active.
Session* add_session(Client& client, std::string_view name, std::string_view address, int socket);
// Without `announce` the session goes without its "DIED" message: it never opened.
void close_session(Client& client, Session* session, bool announce = true);
Session* activate_next_session(Client& client);
void show_session_line(Client& client, Session* session);
// First open session with exactly this name, or nullptr.
Session* find_session(Client& client, std::string_view name);

Session* cmd_session(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_snoop(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_all(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_zap(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
