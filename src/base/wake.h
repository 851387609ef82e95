// The network loop's wake-up pipe: any thread that gives the loop new work cuts its wait short.
#pragma once

namespace quorle {

struct Client;

// Creates the pipe behind client.loop.wake_fd; false when no pipe could be made.
bool open_wake_pipe(Client& client);
// Cuts the network loop's current wait short, so a session opened meanwhile is served at once.
void wake_network_loop(Client& client);

}  // namespace quorle
