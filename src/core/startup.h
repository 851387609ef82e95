// Start-up, the network loop and the exits.
#pragma once

#include <string>
#include <vector>

namespace quorle {

struct Client;

void show_banner(Client& client);
// Steps of start-up up to (not including) the network loop, for a client that already exists.
void start_client(Client& client, const std::vector<std::string>& arguments);
[[noreturn]] void network_loop(Client& client);
// One pass of the network loop with the given wait in milliseconds; used by the loop and tests.
void network_pass(Client& client, int wait_ms);
[[noreturn]] void quit_on_signal(Client& client);

}  // namespace quorle
