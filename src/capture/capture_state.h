// Capture buffers: named rings of lines that actions and game data route chat into, kept apart
// from the output area.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "files/log_style.h"
#include "scrollback/scrollback.h"

namespace quorle {

inline constexpr std::size_t DEFAULT_CAPTURE_LINES = 1000;
// A buffer holds few lines; this keeps a flood of long ones from taking much more.
inline constexpr std::size_t CAPTURE_BYTE_LIMIT = 4u * 1024 * 1024;

// A session's buffers by name, each its newest lines with their colours and times.
struct SessionCaptures {
    std::map<std::string, LineRing, std::less<>> buffers;
    // Buffers logged line by line as the lines come, by name; shared, so that a reconnect
    // carries a log on.
    std::map<std::string, std::shared_ptr<SessionLog>, std::less<>> logs;
    // Buffers whose activity notice was given and that the player has not looked at since.
    std::set<std::string, std::less<>> noticed;
};

// The line the pipeline is processing asked (by #capture in a firing action) to go to a buffer.
struct CaptureRequest {
    bool pending = false;
    std::string buffer;
    // The line stays in the output area too.
    bool keep = true;
};

// The client's side of capturing.
struct CaptureClientState {
    // Set while process_line runs on a server line: only then has #capture a line to take.
    bool line_open = false;
    CaptureRequest request;
    // The buffer GMCP Comm.Channel.Text goes to in every session; empty: none.
    std::string gmcp_buffer;
    // Buffers whose lines give an activity notice when they come out of the player's sight.
    std::set<std::string, std::less<>> notices;
};

}  // namespace quorle
