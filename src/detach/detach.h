// Detaching the terminal and attaching another over a Unix socket, while the client goes on.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

// The folder of the sockets: $XDG_RUNTIME_DIR/quorle, else /tmp/quorle-UID; made 0700 when
// missing. Empty when it cannot be made or belongs to someone else.
std::string socket_folder(const char* runtime_dir);
// Gives the terminal back as at exit; the client goes on. A secret being typed is dropped.
void detach_client(Client& client);
// A relay on `fd` asked to take over (`take_over`) or to join read-only; under the critical
// section.
void attach_relay(Client& client, int fd, int columns, int rows, bool take_over);
// A relay that went away without a word left the client detached: its lines from now on are
// the next catch-up. Called by the network loop under the critical section.
void notice_lost_terminal(Client& client);
// Removes the socket; every exit calls it.
void remove_detach_socket(Client& client);

Session* cmd_detach(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
