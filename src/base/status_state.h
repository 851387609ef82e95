// What the status line shows and when it may be drawn again; drawn by app/status_line.
#pragma once

#include <chrono>
#include <string>

namespace quorle {

constexpr int STATUS_REDRAW_MS = 50;

struct StatusLineState {
    std::string template_text;  // empty: no status line
    std::string drawn;          // what the row shows now (rendered, with colours)
    std::chrono::steady_clock::time_point last_draw{};
    bool pending = false;  // a change waits for the next allowed draw
};

}  // namespace quorle
