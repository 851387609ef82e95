// Out-of-band state: what one session's server sent (kept per session) and the client's own
// settings for it. The trees live behind a pointer so that this header stays light.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorle {

struct OobStore;

struct OobSessionState {
    // Latest tree per package (GMCP packages, "MSDP" and "MSSP"); made at the first message.
    std::shared_ptr<OobStore> store;
    // MSSP variables in arrival order.
    std::vector<std::pair<std::string, std::string>> mssp;
    // Core.Hello has gone out for the current GMCP agreement.
    bool gmcp_greeted = false;
};

struct OobClientState {
    // Core.Supports.Set list sent once GMCP is on.
    std::vector<std::string> gmcp_modules{"Char 1", "Char.Vitals 1", "Char.Status 1", "Room 1",
                                          "Comm.Channel 1"};
    // MSDP variables to ask REPORT for once MSDP is on.
    std::vector<std::string> msdp_reports;
    // One line for a malformed payload; off by #oobwarn.
    bool warnings = true;
};

}  // namespace quorle
