// The process the shell started stays behind as a waiter while the client runs in a child: when
// the client detaches, the waiter ends and the shell has its terminal back, while the client
// goes on. Until then the waiter passes on the signals sent to it and ends as the client ends.
#pragma once

#include <atomic>

namespace quorle {

struct WaiterLink {
    // The client writes here when it detaches; -1 when there is no waiter.
    int tell_fd = -1;
    // Hangs up when the waiter has gone.
    int alive_fd = -1;
    // Set once the waiter was let go, so that its end is no reason to end.
    std::atomic<bool> released{false};
};

// Forks before any thread exists; returns in the child (the client) only. Signals must already
// be blocked.
void start_waiter(WaiterLink& link);
// Starts the thread that ends the client at once when the waiter is killed before a detach, as
// the kill would have ended the client itself.
void watch_waiter(WaiterLink& link);
// Tells the waiter the client detached (it ends with status 0), and leaves the terminal's
// session so that its hang-up and keys no longer reach the client.
void release_waiter(WaiterLink& link);

}  // namespace quorle
