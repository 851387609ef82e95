// The attaching side: `quorle --attach [name] [--read-only]` and `quorle --list`. The relay only
// passes its terminal's keys and size to a detached client and writes back what it sends.
#pragma once

#include <string>
#include <vector>

namespace quorle {

// True for the options the relay handles instead of a client.
bool is_relay_command(const std::vector<std::string>& arguments);
// Runs the relay or the list; returns the exit status.
int run_relay_command(const std::vector<std::string>& arguments);
// The names of the detached clients, stale sockets removed on the way.
std::vector<std::string> detached_clients(const std::string& folder);
// Attaches this terminal to the client `name` (taking over unless `read_only`); the exit status.
int attach_terminal_to(const std::string& folder, const std::string& name, bool read_only);

}  // namespace quorle
