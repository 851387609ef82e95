// Between a session and its telnet layer: what the terminal is, answers sent to the server,
// echo switched for typing, window changes, and the #telnet command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "telnet/telnet.h"

namespace quorle {

struct Client;
struct Session;

// What $TERM, $COLORTERM and the locale say about the terminal, with its window size.
TerminalIdentity terminal_identity(Client& client);
// Fills the session's terminal identity before the server first asks.
void telnet_identify(Client& client, Session& session);
// Sends the layer's answers and acts on its events. May close the session (a failed send).
void telnet_apply(Client& client, Session* session);
// Acts on the layer's events in order: out-of-band data, greetings, the echo of typing. Stops
// once the session is closed (a hook may close it).
void telnet_handle_events(Client& client, Session* session, const std::vector<TelnetEvent>& events);
// One message for a corrupt compressed stream; the caller then closes the session.
void telnet_report_failure(Client& client, Session* session, std::string_view failure);
// After SIGWINCH: the new size goes to every session that agreed to NAWS.
void send_window_size_to_sessions(Client& client);
// True while the session's server echoes, so typed lines are secret.
bool server_echoes(const Session* session);
// Typing is hidden while the active session's server echoes or its password prompt waits for an
// answer, and shown otherwise: sets client.switches.input_echo from that. Called whenever the
// active session changes (a prompt the old one left unanswered stays with it) and when the echo
// does; it then lets the session now active show what it received meanwhile (session/activity.h).
void update_typing_echo(Client& client);

Session* cmd_telnet(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
