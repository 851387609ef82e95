// Panes of the split screen: rows above or below the output area that show the newest lines of
// a capture buffer; laid out and drawn by app/panes.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace quorle {

// A pane is drawn again at most this often: a flood of captured lines costs a few redraws a
// second, not one per line.
constexpr int PANE_REDRAW_MS = 100;

struct Pane {
    std::string name;
    int rows = 1;        // as asked for
    bool top = true;     // above the output area, else below it
    std::string source;  // the capture buffer it shows
    int shown = 0;       // rows it has in the window now (fewer when it does not fit; 0: hidden)
};

struct PaneState {
    std::vector<Pane> panes;  // top panes top down, then bottom panes, in the order defined
    // The panes do not all fit the window, and the player has been told so once.
    bool squeezed = false;
    // A source changed: the panes are drawn again at the next allowed time.
    bool pending = false;
    std::chrono::steady_clock::time_point last_draw{};
    // The session whose buffers the panes showed when last drawn (compared, never followed).
    const void* drawn_for = nullptr;
};

// Rows the shown panes take above (top) or below the output area.
inline int pane_rows(const PaneState& state, bool top) {
    int rows = 0;
    for (const Pane& p : state.panes)
        if (p.top == top) rows += p.shown;
    return rows;
}

}  // namespace quorle
