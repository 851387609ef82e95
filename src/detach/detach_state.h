// What the client keeps for detaching and attaching (detach/detach.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "detach/waiter.h"

namespace quorle {

struct Session;

struct DetachState {
    // SIGHUP detaches instead of ending the client (#detach on-hangup, --detach-on-hangup).
    std::atomic<bool> on_hangup{false};
    // No terminal is attached (read by the signal thread too).
    std::atomic<bool> detached{false};
    // The name attaching uses (--name), else the process id.
    std::string name;
    // The process the shell started, which ends at the first detach (detach/waiter.h).
    WaiterLink waiter;
    // The listening socket and its path, made at the first detach.
    int listen_fd = -1;
    std::string socket_path;
    // Each session's line count in its scrollback at the detach, for the catch-up.
    std::map<const Session*, std::uint64_t> lines_at_detach;
};

}  // namespace quorle
