#include "app/panes.h"

#include <algorithm>
#include <charconv>

#include "app/layout.h"
#include "app/status_line.h"
#include "base/client.h"
#include "base/screen.h"
#include "capture/capture.h"
#include "interp/scanner.h"
#include "interp/switches.h"
#include "scrollback/paging.h"
#include "session/session_record.h"

namespace quorle {

namespace {

using Clock = std::chrono::steady_clock;

// The output area never gets fewer rows than this, whatever the panes ask for.
constexpr int MIN_OUTPUT_ROWS = 3;
constexpr int MAX_PANE_ROWS = 200;
// The source word of a pane of status templates, which follow it one a row.
constexpr std::string_view STATUS_SOURCE = "status";

std::string definition(const Pane& p) {
    std::string text = "{" + p.name + "} {" + std::to_string(p.rows) + "} {" +
                       (p.top ? "top" : "bottom") + "} {" + p.source + "}";
    for (const std::string& t : p.templates)
        text += " {" + t + "}";
    return text;
}

const LineRing* pane_ring(const Client& client, const Pane& pane) {
    const Session* s = client.active_session;
    return s && !s->closed ? find_capture(*s, pane.source) : nullptr;
}

// A pane pages through a buffer when its source is one (not templates, not a provided source).
bool pages(const Client& client, const Pane& pane) {
    return pane.templates.empty() && !client.panes.provided.contains(pane.source);
}

int columns_of(const Client& client) {
    return std::max(1, client.screen.size.columns);
}

std::vector<std::string> line_rows(const Client& client, const LineRing& ring, std::uint64_t n) {
    return layout_rows(ring.at(n).text, columns_of(client), client.screen.utf8, nullptr);
}

// The line number one past the newest line the pane shows.
std::uint64_t view_end(const Pane& pane, const LineRing& ring) {
    if (pane.view_end == 0) return ring.end();
    return std::clamp(pane.view_end, std::min(ring.first() + 1, ring.end()), ring.end());
}

// The rows of the buffer's lines before `end`, wrapped to the width; the last `count`.
std::vector<std::string> buffer_rows(const Client& client, const LineRing& ring, std::uint64_t end,
                                     int count) {
    std::vector<std::string> rows;
    std::vector<std::vector<std::string>> lines;
    std::size_t total = 0;
    for (std::uint64_t n = end; n-- > ring.first() && total < std::size_t(count);) {
        lines.push_back(line_rows(client, ring, n));
        total += lines.back().size();
    }
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        for (std::string& row : *it)
            rows.push_back(std::move(row));
    if (rows.size() > std::size_t(count)) rows.erase(rows.begin(), rows.end() - count);
    return rows;
}

// The rows of a pane of `count` rows that show its lines: a paged pane's last row (when it has
// two or more) says how far back it is.
int text_rows(const Pane& pane, int count) {
    return pane.view_end != 0 && count >= 2 ? count - 1 : count;
}

std::string paged_note(const Client& client, std::uint64_t below) {
    const std::size_t width = std::size_t(std::max(1, columns_of(client) - 1));
    std::string note =
        "--- " + std::to_string(below) + (below == 1 ? " line" : " lines") + " below ";
    if (note.size() > width) note.resize(width);
    note.append(width - note.size(), '-');
    return note;
}

// What a pane's `count` rows show, top down: a buffer's lines at the bottom, blank rows above
// them; templates and provided rows from the top.
std::vector<std::string> pane_text(Client& client, const Pane& pane, int count) {
    std::vector<std::string> rows;
    if (!pane.templates.empty()) {
        for (std::size_t i = 0; i < pane.templates.size() && rows.size() < std::size_t(count); ++i)
            rows.push_back(render_status(client, pane.templates[i], client.active_session,
                                         columns_of(client) - 1));
    } else if (const auto found = client.panes.provided.find(pane.source);
               found != client.panes.provided.end()) {
        rows = found->second(client, count, columns_of(client));
    } else if (const LineRing* ring = pane_ring(client, pane)) {
        const std::uint64_t end = view_end(pane, *ring);
        const int height = text_rows(pane, count);
        rows = buffer_rows(client, *ring, end, height);
        rows.insert(rows.begin(), std::size_t(std::max(0, height - int(rows.size()))), "");
        if (height < count) rows.push_back(paged_note(client, ring->end() - end));
    }
    rows.resize(std::size_t(count));
    return rows;
}

// Draws one pane from `row` down; unless `force`, only when its rows changed since drawn.
void append_pane(Client& client, Pane& pane, int row, bool force, std::string& out) {
    std::vector<std::string> text = pane_text(client, pane, pane.shown);
    if (!force && text == pane.drawn) return;
    for (int r = 0; r < pane.shown; ++r) {
        append_move(out, row + r, 1);
        out += "\x1b[0m\x1b[K";
        out += text[std::size_t(r)];
        out += "\x1b[0m";
    }
    pane.drawn = std::move(text);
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

namespace {

// Draws the shown panes (all of them with `force`, else those whose rows changed).
void draw(Client& client, bool force) {
    PaneState& state = client.panes;
    state.pending = false;
    if (!client.screen.split_active || state.panes.empty()) return;
    std::string out;
    int top_row = 1;
    int bottom_row = output_area_bottom(client) + 1;
    for (Pane& p : state.panes) {
        int& row = p.top ? top_row : bottom_row;
        append_pane(client, p, row, force, out);
        row += p.shown;
    }
    state.drawn_for = client.active_session;
    if (out.empty()) return;
    append_move(out, client.screen.input_row, client.screen.input_col);
    client.platform.write_out(out);
    state.last_draw = Clock::now();
}

}  // namespace

void draw_panes(Client& client) {
    draw(client, true);
}

void panes_source_changed(Client& client, const Session& session, std::string_view buffer) {
    if (!client.screen.split_active || &session != client.active_session) return;
    for (const Pane& p : client.panes.panes)
        if (p.shown > 0 && p.source == buffer) client.panes.pending = true;
}

void panes_values_changed(Client& client) {
    if (!client.screen.split_active) return;
    for (const Pane& p : client.panes.panes)
        if (p.shown > 0 && !p.templates.empty()) client.panes.pending = true;
}

void panes_provided_changed(Client& client, std::string_view source) {
    if (!client.screen.split_active) return;
    for (const Pane& p : client.panes.panes)
        if (p.shown > 0 && p.source == source) client.panes.pending = true;
}

void panes_tick(Client& client) {
    PaneState& state = client.panes;
    // Another session became the active one: its buffers are shown, each from its newest
    // lines, the line numbers paged to being the other session's.
    if (client.screen.split_active && !state.panes.empty() &&
        state.drawn_for != client.active_session) {
        for (Pane& p : state.panes)
            p.view_end = 0;
        state.pending = true;
    }
    if (panes_wait_ms(client) == 0) draw(client, false);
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
    rest.remove_prefix(take_argument(client, rest, source, false));
    std::vector<std::string> templates;
    for (std::string row; skip_blanks(rest) < rest.size(); templates.push_back(row))
        rest.remove_prefix(take_argument(client, rest, row, false));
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
    if (!templates.empty() && source != STATUS_SOURCE) {
        print_line(client,
                   "#Syntax: #pane {name} {rows 1-200} {top|bottom} {status} {template} "
                   "[{template}...]",
                   nullptr);
        return session;
    }
    Pane* pane = find_pane(client, name);
    if (!pane) pane = &client.panes.panes.emplace_back();
    *pane = Pane{};
    pane->name = name;
    pane->rows = rows;
    pane->top = where == "top";
    pane->source = source;
    pane->templates = std::move(templates);
    if (client.switches.message_flags[MSG_VARIABLES])
        print_line(client, "#OK. PANE " + definition(*pane) + ".", nullptr);
    lay_out(client);
    return session;
}

namespace {

// The rows the buffer's line `n` takes.
int rows_of_line(const Client& client, const LineRing& ring, std::uint64_t n) {
    return static_cast<int>(line_rows(client, ring, n).size());
}

// One pane-full back: the line above the top one goes to the bottom (a top line cut short is
// shown again whole). Nothing happens when the oldest line is in sight already.
void page_back(Client& client, Pane& pane, const LineRing& ring) {
    const std::uint64_t end = view_end(pane, ring);
    const int height = text_rows(pane, pane.shown);
    std::uint64_t top = end;
    int rows = 0;
    while (top > ring.first() && rows < height)
        rows += rows_of_line(client, ring, --top);
    if (top == ring.first() && rows <= height) return;
    // A line taller than the pane steps back by a line at least.
    std::uint64_t back = std::min(rows > height ? top + 1 : top, end - 1);
    if (back <= ring.first()) back = ring.first() + 1;
    if (back < end) pane.view_end = back;
}

// One pane-full on: the line below the bottom one goes to the top; past the newest line the
// pane follows its buffer again.
void page_on(Client& client, Pane& pane, const LineRing& ring) {
    if (pane.view_end == 0) return;
    const std::uint64_t end = view_end(pane, ring);
    const int height = text_rows(pane, pane.shown);
    std::uint64_t next = end;
    int rows = 0;
    while (next < ring.end() && rows + rows_of_line(client, ring, next) <= height)
        rows += rows_of_line(client, ring, next++);
    next = std::max(next, end + 1);
    pane.view_end = next >= ring.end() ? 0 : next;
}

bool can_page(const Client& client, const Pane& pane) {
    return client.screen.split_active && pane.shown > 0 && pages(client, pane);
}

// The pane the paging keys page: the one chosen last, else the first shown buffer pane, top
// panes before bottom ones.
Pane* paged_pane(Client& client) {
    Pane* chosen = find_pane(client, client.panes.paged);
    if (chosen && can_page(client, *chosen)) return chosen;
    for (const bool top : {true, false})
        for (Pane& p : client.panes.panes)
            if (p.top == top && can_page(client, p)) return &p;
    return nullptr;
}

// The shown buffer pane after `current` in the keys' order, round to the first.
Pane* next_paged_pane(Client& client, const Pane* current) {
    std::vector<Pane*> order;
    for (const bool top : {true, false})
        for (Pane& p : client.panes.panes)
            if (p.top == top && can_page(client, p)) order.push_back(&p);
    if (order.empty()) return nullptr;
    const auto at = std::find(order.begin(), order.end(), current);
    return at == order.end() || at + 1 == order.end() ? order.front() : *(at + 1);
}

void page(Client& client, Pane& pane, std::string_view how) {
    const LineRing* ring = pane_ring(client, pane);
    if (how == "end")
        pane.view_end = 0;
    else if (ring && how == "up")
        page_back(client, pane, *ring);
    else if (ring)
        page_on(client, pane, *ring);
    // The player's key is answered at once, the other panes left as they are.
    draw(client, false);
}

}  // namespace

bool pane_shows_buffer(const Client& client, std::string_view buffer) {
    for (const Pane& p : client.panes.panes)
        if (p.source == buffer && can_page(client, p)) return true;
    return false;
}

bool pane_paging_shown(Client& client) {
    return paged_pane(client) != nullptr;
}

Session* cmd_panepage(Client& client, std::string& args, Session* session, std::string_view) {
    std::string how, name;
    std::string_view rest = args;
    rest.remove_prefix(take_argument(client, rest, how, false));
    take_argument(client, rest, name, true);
    if (how != "up" && how != "down" && how != "end" && how != "next") {
        print_line(client, "#Syntax: #panepage {up|down|end|next} [pane]", nullptr);
        return session;
    }
    Pane* pane = name.empty() ? paged_pane(client) : find_pane(client, name);
    if (!name.empty() && !pane) {
        print_line(client, "#NO PANE {" + name + "}.", nullptr);
        return session;
    }
    if (how == "next") pane = next_paged_pane(client, pane);
    if (!pane || !can_page(client, *pane)) {
        print_line(client, "#NO SHOWN PANE OF A BUFFER TO PAGE.", nullptr);
        return session;
    }
    client.panes.paged = pane->name;
    if (how == "next")
        print_line(client, "#THE PANE KEYS PAGE {" + pane->name + "}.", nullptr);
    else
        page(client, *pane, how);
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
