// Panes of the split screen: rows above or below the output area that show the newest lines of
// a capture buffer, rows of status templates, or rows another part of the client provides; laid
// out and drawn by app/panes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quorle {

// A pane is drawn again at most this often: a flood of captured lines costs a few redraws a
// second, not one per line.
constexpr int PANE_REDRAW_MS = 100;

struct Client;

// Rows for a pane of `rows` rows, `columns` wide, each at most that wide: what a part of the
// client other than the capture buffers (the map, say) puts in a pane that names it as source.
using PaneRowsSource = std::function<std::vector<std::string>(Client&, int rows, int columns)>;

struct Pane {
    std::string name;
    int rows = 1;        // as asked for
    bool top = true;     // above the output area, else below it
    std::string source;  // the capture buffer it shows, or a provided source's name
    // Status templates, one a row: the pane shows them rendered instead of a buffer.
    std::vector<std::string> templates;
    int shown = 0;  // rows it has in the window now (fewer when it does not fit; 0: hidden)
    // Paged back: the newest line shown is the one before this line number of the buffer;
    // while 0 the pane follows its newest lines.
    std::uint64_t view_end = 0;
    // The rows last drawn, so a change elsewhere does not draw this pane again.
    std::vector<std::string> drawn;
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
    // The pane the paging keys page; empty: the first shown buffer pane.
    std::string paged;
    // Sources that other parts of the client fill with rows, by the name a pane gives; they
    // take precedence over a capture buffer of the same name.
    std::map<std::string, PaneRowsSource, std::less<>> provided;
};

// Rows the shown panes take above (top) or below the output area.
inline int pane_rows(const PaneState& state, bool top) {
    int rows = 0;
    for (const Pane& p : state.panes)
        if (p.top == top) rows += p.shown;
    return rows;
}

}  // namespace quorle
