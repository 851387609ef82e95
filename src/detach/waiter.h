// The process the shell started stays behind as a waiter while the client runs in a child: when
// the client detaches, the waiter ends and the shell has its terminal back, while the client
// goes on. Until then the waiter passes on the signals sent to it and ends as the client ends.
#pragma once

namespace quorle {

// Forks before any thread exists; returns in the child (the client) only. Signals must already
// be blocked. Returns the descriptor the client writes to when it detaches (-1: no waiter).
int start_waiter();
// Tells the waiter the client detached (it ends with status 0), and leaves the terminal's
// session so that its hang-up and keys no longer reach the client.
void release_waiter(int& waiter_fd);

}  // namespace quorle
