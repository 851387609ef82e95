/*
 * Turns keys into views of the active session's scrollback, drawn over the output area. A paged
 * view is kept in client.scrollback as the number of its bottom line; view_rows works upwards from
 * there, wrapping lines into screen rows, and draw_paged writes them with a divider that counts
 * the lines below. Paging up and jumping start a view through enter_paging, and moving down to the
 * open line ends it through return_to_live. output_held tells whether a paged view still stands,
 * and drops one whose session is no longer the active one.
 */
#include "scrollback/paging.h"

#include <algorithm>
#include <chrono>

#include "app/keys.h"
#include "base/client.h"
#include "base/screen.h"
#include "base/text_width.h"
#include "scrollback/search.h"
#include "session/session_record.h"

namespace quorle {

namespace {

// A width of 0 or less counts as 1, so that wrapping and cursor columns have a usable value.
int columns_of(const Client& client) {
    return std::max(1, client.screen.size.columns);
}

// Null when no session is active or the active one is closed; callers must be ready for both.
Scrollback* active_buffer(Client& client) {
    Session* s = client.active_session;
    return s && !s->closed ? &s->scrollback : nullptr;
}

// The line at the bottom of the live view: the open line, empty or not, where output goes on.
std::uint64_t live_bottom(const Scrollback& buffer) {
    return buffer.lines.end();
}

// At least 1, as layout_rows gives an empty line a row of its own.
std::size_t rows_of(const Client& client, std::string_view line) {
    return layout_rows(line, columns_of(client), client.screen.utf8).size();
}

// The rows of the view whose last line is `bottom` (at most `height` of them, the last ones),
// and the line shown on the first of them.
struct ViewRows {
    std::vector<std::string> rows;
    // This line may show only in part, when its first rows did not fit.
    std::uint64_t top = 0;
    // Columns used on the last row of the bottom line; draw_live_view places the cursor after
    // them.
    int last_width = 0;
};

ViewRows view_rows(const Client& client, const Scrollback& buffer, std::uint64_t bottom,
                   int height) {
    ViewRows view;
    std::vector<std::vector<std::string>> lines;  // bottom first
    std::size_t count = 0;
    const std::uint64_t first = buffer.lines.first();
    // Comparing before the decrement visits bottom down to first and is correct for unsigned
    // numbers even when first is 0: with bottom 7 and first 5 it takes 7, 6, 5.
    for (std::uint64_t n = bottom + 1; n-- > first;) {
        int width = 0;
        lines.push_back(layout_rows(buffer.text(n), columns_of(client), client.screen.utf8,
                                    n == bottom ? &width : nullptr));
        if (n == bottom) view.last_width = width;
        count += lines.back().size();
        view.top = n;
        if (count >= static_cast<std::size_t>(height)) break;
    }
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        for (std::string& row : *it)
            view.rows.push_back(std::move(row));
    // The line laid out last may bring more rows than were needed. With a height of 10 and lines
    // of 4, 4 and 5 rows from the bottom up, 13 rows are there; the top 3 go, and the upper line
    // keeps its last 2.
    if (view.rows.size() > static_cast<std::size_t>(height))
        view.rows.erase(view.rows.begin(), view.rows.end() - static_cast<std::ptrdiff_t>(height));
    return view;
}

// The lowest bottom line a paged view may have: the view is full from the oldest line on.
std::uint64_t lowest_bottom(const Client& client, const Scrollback& buffer) {
    const int height = output_area_rows(client);
    std::size_t count = 0;
    const std::uint64_t last = live_bottom(buffer);
    // Counts rows from the oldest line down: with 10 rows, one-row lines and first at 100, the
    // answer is 109. When the finished lines do not fill the area, the live bottom comes back,
    // which page_up reads as nothing to page to.
    for (std::uint64_t n = buffer.lines.first(); n < last; ++n) {
        count += rows_of(client, buffer.text(n));
        if (count >= static_cast<std::size_t>(height)) return n;
    }
    return last;
}

std::uint64_t lines_below(const Scrollback& buffer, std::uint64_t bottom) {
    const std::uint64_t total = buffer.total();
    return total > bottom + 1 ? total - bottom - 1 : 0;
}

std::string divider_text(const Client& client, const std::string& note) {
    // One column less than the screen; a longer note is cut and a shorter one filled up with
    // dashes, so 20 columns give 19 characters.
    const std::size_t width = static_cast<std::size_t>(std::max(1, columns_of(client) - 1));
    std::string text = note.empty() ? std::string() : "--- " + note + " ";
    if (text.size() > width) text.resize(width);
    text.append(width - text.size(), '-');
    return text;
}

std::string paged_divider(const Client& client, const Scrollback& buffer) {
    const std::uint64_t below = lines_below(buffer, client.scrollback.bottom);
    return divider_text(
        client, std::to_string(below) + (below == 1 ? " line" : " lines") + " below (End returns)");
}

// Draws the rows on the output area, bottom-aligned; returns the bytes.
std::string draw_rows(const Client& client, const std::vector<std::string>& rows) {
    const int height = output_area_rows(client);
    // With a height of 10 and 3 rows, the first 7 screen rows are only cleared.
    const int blank = height - static_cast<int>(rows.size());
    std::string out;
    for (int r = 0; r < height; ++r) {
        out += cursor_to(output_area_top(client) + r, 1);
        // Colours are reset before the erase, so that a background left by the row above does not
        // fill this one. Each row brings its own colours from layout_rows.
        out += "\x1b[0m\x1b[K";
        if (r >= blank) out += rows[static_cast<std::size_t>(r - blank)];
    }
    out += "\x1b[0m";
    return out;
}

void draw_paged(Client& client) {
    Scrollback* buffer = active_buffer(client);
    if (!buffer) return;
    ScrollbackState& state = client.scrollback;
    const std::uint64_t low = lowest_bottom(client, *buffer);
    // The stored bottom may no longer suit the screen: another width or height moves the lowest
    // one allowed. The inner max keeps the bounds in order, as std::clamp requires.
    state.bottom = std::clamp(state.bottom, low, std::max(low, live_bottom(*buffer)));
    const ViewRows view = view_rows(client, *buffer, state.bottom, output_area_rows(client));
    std::string out = draw_rows(client, view.rows);
    out += cursor_to(client.screen.split_row, 1);
    out += paged_divider(client, *buffer);
    out += cursor_to(client.screen.input_row, client.screen.input_col);
    client.platform.write_out(out);
}

// Starts paging (when live) at the live view.
bool enter_paging(Client& client) {
    if (!client.screen.split_active) return false;
    Scrollback* buffer = active_buffer(client);
    if (!buffer) return false;
    ScrollbackState& state = client.scrollback;
    // A view of this session that already stands keeps its place and its anchor. One that belonged
    // to another session is begun again at the live bottom.
    if (state.paged && state.view_session == client.active_session) return true;
    state.paged = true;
    state.view_session = client.active_session;
    state.bottom = live_bottom(*buffer);
    state.has_anchor = false;
    return true;
}

void move_view(Client& client, std::uint64_t bottom) {
    Scrollback* buffer = active_buffer(client);
    if (!buffer) return;
    if (bottom >= live_bottom(*buffer)) {
        return_to_live(client);
        return;
    }
    client.scrollback.bottom = bottom;
    draw_paged(client);
}

// Moves up by `lines`, or by a page when it is 0.
void page_up(Client& client, std::uint64_t lines) {
    // Read before enter_paging sets the flag, so that a start which leads nowhere can be undone
    // below.
    const bool was_paged = client.scrollback.paged;
    if (!enter_paging(client)) return;
    Scrollback& buffer = *active_buffer(client);
    ScrollbackState& state = client.scrollback;
    // Forgetting the anchor makes the next jump look from the view now shown.
    state.has_anchor = false;
    const std::uint64_t low = lowest_bottom(client, buffer);
    std::uint64_t bottom = state.bottom;
    if (lines == 0) {
        // A page: the line on the top row becomes the bottom one.
        const std::uint64_t top =
            view_rows(client, buffer, state.bottom, output_area_rows(client)).top;
        // With one-row lines, 10 rows and the bottom at 50, the top is 41 and becomes the new
        // bottom, so one line stays in sight. When a single line fills the view, top and bottom
        // are the same, and the view goes up by one line so that it moves at all.
        bottom = top < state.bottom ? top : (state.bottom > 0 ? state.bottom - 1 : 0);
    } else {
        bottom = state.bottom >= lines ? state.bottom - lines : 0;
    }
    bottom = std::max(bottom, low);
    if (bottom >= live_bottom(buffer)) {
        // Everything fits on the output area: there is nothing to page to.
        if (!was_paged) state.paged = false;
        return;
    }
    state.bottom = bottom;
    draw_paged(client);
}

// Does nothing on the live view, as no lines lie below it.
void page_down(Client& client, std::uint64_t lines) {
    ScrollbackState& state = client.scrollback;
    if (!client.screen.split_active || !state.paged) return;
    Scrollback* buffer = active_buffer(client);
    if (!buffer) return;
    state.has_anchor = false;
    if (lines == 0) {
        const ViewRows view = view_rows(client, *buffer, state.bottom, output_area_rows(client));
        // The old bottom line moves to the top when lines take one row: with the top at 32 and the
        // bottom at 41 it goes down 9, to 50. At least 1, for a line that fills the view by
        // itself.
        lines = std::max<std::uint64_t>(1, state.bottom - view.top);
    }
    move_view(client, state.bottom + lines);
}

// The line the next jump looks from: the last one jumped to, else the top of the view, else
// the end.
std::uint64_t jump_origin(Client& client, const Scrollback& buffer) {
    const ScrollbackState& state = client.scrollback;
    // The anchor and the top differ near the end of the buffer, where older lines fill the rows
    // above the line jumped to. Looking from the top there would skip matches between the two when
    // going back, and find the same line again when going forward.
    if (state.paged && state.has_anchor) return state.anchor;
    if (state.paged) return view_rows(client, buffer, state.bottom, output_area_rows(client)).top;
    return buffer.total();
}

// `wanted` says for a line whether it is the one to jump to (true or 1), not (false or 0), or
// that the walk is to give up where it is (-1).
template <typename Wanted>
void jump(Client& client, bool backwards, Wanted&& wanted) {
    if (!client.screen.split_active) return;
    Scrollback* buffer = active_buffer(client);
    if (!buffer) return;
    const std::uint64_t origin = jump_origin(client, *buffer);
    const std::uint64_t first = buffer->lines.first();
    const std::uint64_t total = buffer->total();
    if (backwards) {
        // The origin itself is left out in both directions, so repeated jumps move on from match
        // to match.
        for (std::uint64_t n = std::min(origin, total); n-- > first;) {
            // Anything but 0 ends the walk, and only a positive answer moves the view. With no
            // match the screen stays as it is.
            if (const int w = wanted(*buffer, n)) {
                if (w > 0) jump_to_line(client, n);
                return;
            }
        }
    } else if (client.scrollback.paged) {
        // The origin may be older than the oldest line still held; the walk then starts at that
        // oldest one.
        for (std::uint64_t n = std::max(origin + 1, first); n < total; ++n) {
            if (const int w = wanted(*buffer, n)) {
                if (w > 0) jump_to_line(client, n);
                return;
            }
        }
    }
}

bool typed_line(const Scrollback& buffer, std::uint64_t n) {
    return (buffer.flags(n) & LINE_TYPED) != 0;
}

}  // namespace

// Never below 1, even when panes and the status line leave no room, so that the row sums here have
// a height to work with.
int output_area_rows(const Client& client) {
    // A status line takes the row above the divider, and panes the rows they are shown on.
    return std::max(1, output_area_bottom(client) - output_area_top(client) + 1);
}

int output_area_top(const Client& client) {
    return 1 + pane_rows(client.panes, true);
}

// With the divider on row 20, one status row and no pane rows, the bottom is 18 and the top 1,
// which makes 18 rows.
int output_area_bottom(const Client& client) {
    return client.screen.split_row - 1 - client.screen.status_rows - pane_rows(client.panes, false);
}

std::vector<std::string> layout_rows(std::string_view line, int columns, bool utf8,
                                     int* last_width) {
    // Starts with one row, so an empty line still takes up a row.
    std::vector<std::string> rows(1);
    std::string colours;  // SGR sequences so far, for the rows after a wrap
    int col = 0;
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] == '\x1b') {
            std::size_t m = line.find('m', i);
            // An escape is taken to run to the next `m`, or to the end of the line when there is
            // none, and counts no columns.
            m = m == std::string_view::npos ? line.size() : m + 1;
            const std::string_view sequence = line.substr(i, m - i);
            // Sequences pile up, and each wrapped row begins with all of them; it can then be
            // drawn after a reset and still have the right colours.
            colours += sequence;
            rows.back() += sequence;
            i = m;
            continue;
        }
        const std::size_t length = char_length(line, i, utf8);
        const int width = char_width(line, i, length, utf8);
        // Wraps only when a character does not fit: a line of exactly 80 columns stays one row on
        // a screen of 80, while a two-column character at column 79 goes whole to the next row.
        // Without the `col > 0` test, a character wider than the screen would get an empty row
        // before it.
        if (col + width > columns && col > 0) {
            rows.push_back(colours);
            col = 0;
        }
        rows.back().append(line, i, length);
        col += width;
        i += length;
    }
    if (last_width) *last_width = col;
    return rows;
}

// More than a query: a view that can no longer stand is ended here, and false then means that
// output may go to the live view.
bool output_held(Client& client) {
    ScrollbackState& state = client.scrollback;
    if (!state.paged) return false;
    if (!client.screen.split_active) {
        state.paged = false;
        return false;
    }
    // Another session became active, or this one closed. return_to_live draws whatever is active
    // now, or blanks the area.
    if (state.view_session != client.active_session || !active_buffer(client)) {
        return_to_live(client);
        return false;
    }
    return true;
}

// Rewrites the divider alone, so the count can follow a growing buffer while the paged rows stay
// still.
void show_lines_below(Client& client) {
    Scrollback* buffer = active_buffer(client);
    if (!client.scrollback.paged || !buffer) return;
    client.platform.write_out(cursor_to(client.screen.split_row, 1) +
                              paged_divider(client, *buffer) +
                              cursor_to(client.screen.input_row, client.screen.input_col));
}

// Appends to `out` and leaves the writing to the caller; on false, `out` is untouched.
bool draw_live_view(Client& client, std::string& out) {
    Scrollback* buffer = active_buffer(client);
    if (!buffer) return false;
    const ViewRows view =
        view_rows(client, *buffer, live_bottom(*buffer), output_area_rows(client));
    out += draw_rows(client, view.rows);
    // A full last row would put the cursor one past the edge, at 81 of 80 columns, so it is held
    // at the last column.
    out += cursor_to(output_area_bottom(client), std::min(view.last_width + 1, columns_of(client)));
    // Saves the cursor at the end of the open line, where output goes on, before the caller moves
    // it to the input line.
    out += "\x1b[s";
    return true;
}

void return_to_live(Client& client) {
    ScrollbackState& state = client.scrollback;
    if (!state.paged) return;
    // The state is cleared even when the screen is not split; only the drawing below depends on
    // the split.
    state.paged = false;
    state.has_anchor = false;
    state.view_session = nullptr;
    if (!client.screen.split_active) return;
    std::string out;
    if (!draw_live_view(client, out)) {
        // No open session to show: the area is blanked, and the place saved for output is the
        // start of its bottom row.
        out = draw_rows(client, {});
        out += cursor_to(output_area_bottom(client), 1);
        out += "\x1b[s";
    }
    out += cursor_to(client.screen.split_row, 1);
    out += divider_text(client, "");
    out += cursor_to(client.screen.input_row, client.screen.input_col);
    client.platform.write_out(out);
}

// Drops the view without drawing, unlike return_to_live. The bottom may stay, since enter_paging
// sets it anew.
void forget_paged_view(Client& client) {
    client.scrollback.paged = false;
    client.scrollback.has_anchor = false;
    client.scrollback.view_session = nullptr;
}

// On false no paged view stands, though output_held may just have drawn the live one.
bool redraw_paged_view(Client& client) {
    if (!output_held(client)) return false;
    draw_paged(client);
    return true;
}

void jump_to_line(Client& client, std::uint64_t number) {
    if (!enter_paging(client)) return;
    Scrollback& buffer = *active_buffer(client);
    ScrollbackState& state = client.scrollback;
    // The line goes on the top row: the bottom is the last line that still fits below it.
    const int height = output_area_rows(client);
    std::size_t count = 0;
    // Starting from the line itself keeps it in the view even when it alone is taller than the
    // area. With 10 rows and one-row lines, a jump to 40 puts the bottom at 49.
    std::uint64_t bottom = number;
    for (std::uint64_t n = number; n <= live_bottom(buffer); ++n) {
        count += rows_of(client, buffer.text(n));
        if (count > static_cast<std::size_t>(height)) break;
        bottom = n;
    }
    state.bottom = bottom;
    // Kept apart from the bottom, because draw_paged may show older lines above this one.
    state.anchor = number;
    state.has_anchor = true;
    draw_paged(client);
}

// True means the key was used up here, even if the view could not move.
bool scrollback_key(Client& client, unsigned char code) {
    switch (code) {
        case xkey::PAGE_UP:
            page_up(client, 0);
            return true;
        case xkey::PAGE_DOWN:
            page_down(client, 0);
            return true;
        case xkey::SHIFT_UP:
            page_up(client, 1);
            return true;
        case xkey::SHIFT_DOWN:
            page_down(client, 1);
            return true;
        case xkey::CTRL_UP:
        case xkey::CTRL_DOWN:
            jump(client, code == xkey::CTRL_UP, typed_line);
            return true;
        case xkey::ALT_UP:
        case xkey::ALT_DOWN:
            // The local shared pointer keeps the matcher alive for the whole walk. Without an
            // earlier search, the key is used up and nothing moves.
            if (const std::shared_ptr<SearchMatcher> matcher = client.scrollback.last_search) {
                std::string plain;
                // A costly regular expression gives up on the walk as #search does on its lines.
                const auto deadline = std::chrono::steady_clock::now() + SEARCH_TIME_LIMIT;
                std::uint64_t looked = 0;
                jump(client, code == xkey::ALT_UP, [&](const Scrollback& buffer, std::uint64_t n) {
                    // The clock is read on every 16th line only, to keep the check cheap. Past the
                    // deadline, -1 makes jump stop with the view unmoved.
                    if (++looked % 16 == 0 && std::chrono::steady_clock::now() > deadline)
                        return -1;
                    return line_matches(buffer, n, *matcher, plain) ? 1 : 0;
                });
            }
            return true;
        // Ends paging but returns false, so the key is not claimed and can still act elsewhere.
        case xkey::END:
            return_to_live(client);
            return false;
        default:
            return false;
    }
}

}  // namespace quorle
