#include "app/panes.h"

#include <algorithm>
#include <charconv>

#include "app/layout.h"
#include "base/client.h"
#include "base/screen.h"
#include "capture/capture.h"
#include "interp/scanner.h"
#include "interp/switches.h"
#include "map/mapper.h"
#include "scrollback/paging.h"
#include "session/session_record.h"

namespace quorle {

namespace {

using Clock = std::chrono::steady_clock;

// The output area never gets fewer rows than this, whatever the panes ask for.
constexpr int MIN_OUTPUT_ROWS = 3;
constexpr int MAX_PANE_ROWS = 200;

std::string definition(const Pane& p) {
    return "{" + p.name + "} {" + std::to_string(p.rows) + "} {" + (p.top ? "top" : "bottom") +
           "} {" + p.source + "}";
}

// The rows of the newest lines of the pane's source, wrapped to the width; the last `count`.
std::vector<std::string> pane_text(Client& client, const Pane& pane, int count) {
    if (pane.source == MAP_PANE_SOURCE)
        return map_pane_rows(client, count, std::max(1, client.screen.size.columns));
    std::vector<std::string> rows;
    const Session* s = client.active_session;
    const LineRing* ring = s && !s->closed ? find_capture(*s, pane.source) : nullptr;
    if (!ring) return rows;
    const int columns = std::max(1, client.screen.size.columns);
    std::vector<std::vector<std::string>> lines;
    std::size_t total = 0;
    for (std::uint64_t n = ring->end(); n-- > ring->first() && total < std::size_t(count);) {
        lines.push_back(layout_rows(ring->at(n).text, columns, client.screen.utf8, nullptr));
        total += lines.back().size();
    }
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        for (std::string& row : *it)
            rows.push_back(std::move(row));
    if (rows.size() > std::size_t(count)) rows.erase(rows.begin(), rows.end() - count);
    return rows;
}

// Draws one pane from `row` down, its text at the bottom of its rows.
void append_pane(Client& client, const Pane& pane, int row, std::string& out) {
    const std::vector<std::string> text = pane_text(client, pane, pane.shown);
    const int blank = pane.shown - static_cast<int>(text.size());
    for (int r = 0; r < pane.shown; ++r) {
        append_move(out, row + r, 1);
        out += "\x1b[0m\x1b[K";
        if (r >= blank) out += text[static_cast<std::size_t>(r - blank)];
        out += "\x1b[0m";
    }
}

Pane* find_pane(Client& client, std::string_view name) {
    for (Pane& p : client.panes.panes)
        if (p.name == name) return &p;
    return nullptr;
}

void list_panes(Client& client, std::string_view only) {
    const auto& panes = client.panes.panes;
    if (panes.empty() && only.empty()) print_line(client, "#NO PANES.", nullptr);
    for (const Pane& p : panes)
        if (only.empty() || p.name == only) print_line(client, "#PANE " + definition(p), nullptr);
}

bool rows_of(std::string_view text, int& rows) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rows);
    return error == std::errc() && end == text.data() + text.size() && rows >= 1 &&
           rows <= MAX_PANE_ROWS;
}

void lay_out(Client& client) {
    if (client.screen.split_active) lay_out_split_again(client);
}

}  // namespace

bool fit_panes(Client& client) {
    PaneState& state = client.panes;
    int room = client.screen.split_row - 1 - client.screen.status_rows - MIN_OUTPUT_ROWS;
    int asked = 0;
    for (Pane& p : state.panes) {
        p.shown = p.rows;
        asked += p.rows;
    }
    int excess = asked - std::max(0, room);
    // Shrink from the last defined pane, down to a row each; then hide from the last.
    for (auto p = state.panes.rbegin(); p != state.panes.rend() && excess > 0; ++p) {
        const int cut = std::min(excess, p->shown - 1);
        p->shown -= cut;
        excess -= cut;
    }
    for (auto p = state.panes.rbegin(); p != state.panes.rend() && excess > 0; ++p) {
        excess -= p->shown;
        p->shown = 0;
    }
    const bool squeezed = asked > std::max(0, room);
    const bool newly = squeezed && !state.squeezed;
    state.squeezed = squeezed;
    return newly;
}

void say_panes_squeezed(Client& client) {
    print_line(client, "#THE PANES DO NOT FIT THE WINDOW: SOME ARE SHRUNK OR HIDDEN.", nullptr);
}

void draw_panes(Client& client) {
    PaneState& state = client.panes;
    state.pending = false;
    if (!client.screen.split_active || state.panes.empty()) return;
    std::string out;
    int top_row = 1;
    int bottom_row = output_area_bottom(client) + 1;
    for (const Pane& p : state.panes) {
        int& row = p.top ? top_row : bottom_row;
        append_pane(client, p, row, out);
        row += p.shown;
    }
    if (out.empty()) return;
    append_move(out, client.screen.input_row, client.screen.input_col);
    client.platform.write_out(out);
    state.last_draw = Clock::now();
    state.drawn_for = client.active_session;
}

void panes_source_changed(Client& client, const Session& session, std::string_view buffer) {
    if (!client.screen.split_active || &session != client.active_session) return;
    for (const Pane& p : client.panes.panes)
        if (p.shown > 0 && p.source == buffer) client.panes.pending = true;
}

void panes_map_changed(Client& client) {
    if (!client.screen.split_active) return;
    for (const Pane& p : client.panes.panes)
        if (p.shown > 0 && p.source == MAP_PANE_SOURCE) client.panes.pending = true;
}

void panes_tick(Client& client) {
    PaneState& state = client.panes;
    // Another session became the active one: its buffers are shown.
    if (client.screen.split_active && !state.panes.empty() &&
        state.drawn_for != client.active_session)
        state.pending = true;
    if (panes_wait_ms(client) == 0) draw_panes(client);
}

int panes_wait_ms(const Client& client) {
    if (!client.panes.pending) return -1;
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
        Clock::now() - client.panes.last_draw);
    return static_cast<int>(std::max<std::int64_t>(0, PANE_REDRAW_MS - since.count()));
}

Session* cmd_pane(Client& client, std::string& args, Session* session, std::string_view) {
    std::string name, rows_text, where, source;
    std::string_view rest = args;
    rest.remove_prefix(take_argument(client, rest, name, false));
    rest.remove_prefix(take_argument(client, rest, rows_text, false));
    rest.remove_prefix(take_argument(client, rest, where, false));
    take_argument(client, rest, source, true);
    if (rows_text.empty()) {
        list_panes(client, name);
        if (!name.empty() && !find_pane(client, name))
            print_line(client, "#NO PANE {" + name + "}.", nullptr);
        return session;
    }
    int rows = 0;
    if (!rows_of(rows_text, rows) || (where != "top" && where != "bottom") || source.empty()) {
        print_line(client, "#Syntax: #pane {name} {rows 1-200} {top|bottom} {buffer}", nullptr);
        return session;
    }
    Pane* pane = find_pane(client, name);
    if (!pane) pane = &client.panes.panes.emplace_back();
    *pane = Pane{name, rows, where == "top", source, 0};
    if (client.switches.message_flags[MSG_VARIABLES])
        print_line(client, "#OK. PANE " + definition(*pane) + ".", nullptr);
    lay_out(client);
    return session;
}

Session* cmd_unpane(Client& client, std::string& args, Session* session, std::string_view) {
    std::string name;
    take_argument(client, args, name, true);
    auto& panes = client.panes.panes;
    const auto found =
        std::find_if(panes.begin(), panes.end(), [&](const Pane& p) { return p.name == name; });
    if (found == panes.end()) {
        print_line(client, "#NO PANE {" + name + "}.", nullptr);
        return session;
    }
    panes.erase(found);
    if (client.switches.message_flags[MSG_VARIABLES])
        print_line(client, "#OK. PANE {" + name + "} REMOVED.", nullptr);
    lay_out(client);
    return session;
}

}  // namespace quorle
