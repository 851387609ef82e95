// Out-of-band state: what one session's server sent (kept per session) and the client's own
// settings for it. The trees live behind a pointer so that this header stays light.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorle {

struct OobStore;

// Bounds on what one server's data may hold: names (packages, and the variables merged into a
// package such as MSDP's) and bytes (about the memory of the values, with their names). A server
// sending ever new names would otherwise grow the store without end.
constexpr std::size_t OOB_MAX_NAMES = 10000;
constexpr std::size_t OOB_MAX_BYTES = 8u * 1024 * 1024;

struct OobSessionState {
    // Latest tree per package (GMCP packages, "MSDP" and "MSSP"); made at the first message.
    std::shared_ptr<OobStore> store;
    // MSSP variables in arrival order.
    std::vector<std::pair<std::string, std::string>> mssp;
    // Core.Hello has gone out for the current GMCP agreement.
    bool gmcp_greeted = false;
    // The player was told that the store is full (once per session).
    bool full_reported = false;
};

struct OobClientState {
    // Core.Supports.Set list sent once GMCP is on.
    std::vector<std::string> gmcp_modules{"Char 1", "Char.Vitals 1", "Char.Status 1", "Room 1",
                                          "Comm.Channel 1"};
    // MSDP variables to ask REPORT for once MSDP is on.
    std::vector<std::string> msdp_reports;
    // One line for a malformed payload; off by #oobwarn.
    bool warnings = true;
    // Bounds of each session's store, taken when it is made.
    std::size_t max_names = OOB_MAX_NAMES;
    std::size_t max_bytes = OOB_MAX_BYTES;
};

}  // namespace quorle
