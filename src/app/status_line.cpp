#include "app/status_line.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/layout.h"
#include "app/panes.h"
#include "base/client.h"
#include "base/screen.h"
#include "interp/data_text.h"
#include "interp/references.h"
#include "interp/scanner.h"

namespace quorle {

namespace {

using Clock = std::chrono::steady_clock;

struct NamedColour {
    std::string_view name;
    std::string_view sgr;
};

constexpr std::array<NamedColour, 12> status_colours{{
    {"reset", "\x1b[0m"},
    {"bold", "\x1b[1m"},
    {"black", "\x1b[30m"},
    {"red", "\x1b[31m"},
    {"green", "\x1b[32m"},
    {"yellow", "\x1b[33m"},
    {"blue", "\x1b[34m"},
    {"magenta", "\x1b[35m"},
    {"cyan", "\x1b[36m"},
    {"white", "\x1b[37m"},
    {"reverse", "\x1b[7m"},
    {"grey", "\x1b[90m"},
}};

// The number a gauge argument holds; none for an empty or non-numeric text.
std::optional<double> number(std::string_view word) {
    const std::string text(word);
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(v)) return std::nullopt;
    while (*end == ' ')
        ++end;
    if (*end != '\0') return std::nullopt;
    return v;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ')
            ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// Builds the row cell by cell, stopping at the last column so the terminal never wraps.
struct Row {
    std::string text;
    int cells = 0;
    int limit;
    std::string colour;  // the colour in force, restored after a gauge

    bool full() const { return cells >= limit; }
    void add(std::string_view s) {
        for (char c : s) {
            const bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;
            if (!continuation) {
                if (full()) return;
                // Control bytes would move the cursor off the row.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
                ++cells;
            }
            text += c;
        }
    }
    void set_colour(std::string_view sgr) {
        colour = sgr == "\x1b[0m" ? std::string() : colour + std::string(sgr);
        text += sgr;
    }
};

// <gauge VALUE MAX [CELLS [LOW HIGH]]>: CELLS cells filled in proportion, red below LOW percent,
// yellow below HIGH, green above. The arguments come expanded one by one, so a value that is
// empty (no GMCP yet) stays in its place; an empty or non-numeric value or maximum draws an
// empty gauge, and an empty width, low or high mark takes its default.
void add_gauge(Row& row, const std::vector<std::string>& args) {
    auto arg = [&](std::size_t i) {
        return i < args.size() ? number(args[i]) : std::optional<double>();
    };
    const std::optional<double> value = arg(1);
    const std::optional<double> max = arg(2);
    int cells = static_cast<int>(std::clamp(arg(3).value_or(10), 1.0, 200.0));
    const double low = arg(4).value_or(25);
    const double high = arg(5).value_or(50);
    const double ratio = value && max && *max > 0 ? std::clamp(*value / *max, 0.0, 1.0) : 0.0;
    const int filled = static_cast<int>(std::lround(ratio * cells));
    const double percent = ratio * 100;
    const char* colour = percent < low ? "\x1b[31m" : percent < high ? "\x1b[33m" : "\x1b[32m";
    row.text += "\x1b[0m";
    row.text += colour;
    row.add(std::string(static_cast<std::size_t>(filled), '#'));
    row.text += "\x1b[0m\x1b[90m";
    row.add(std::string(static_cast<std::size_t>(cells - filled), '-'));
    row.text += "\x1b[0m";
    row.text += row.colour;
}

// Words of an expanded tag, data marks gone.
std::vector<std::string> plain_words(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view w : words(text))
        out.push_back(strip_data_marks(w));
    return out;
}

// Where a "<gauge ...>" tag written in the template itself starts, at or after `from`; npos if
// none. Its closing '>' is at `close`.
std::size_t template_gauge(std::string_view text, std::size_t from, std::size_t& close) {
    for (std::size_t at = text.find("<gauge", from); at != std::string_view::npos;
         at = text.find("<gauge", at + 1)) {
        const std::size_t after = at + 6;
        if (after < text.size() && text[after] != ' ' && text[after] != '>') continue;
        close = text.find('>', after);
        if (close != std::string_view::npos) return at;
    }
    return std::string_view::npos;
}

// Renders text whose references are already replaced: colour tags and gauges that came out of
// a value, and plain text.
void add_expanded(Row& row, const std::string& expanded) {
    std::size_t i = 0;
    while (i < expanded.size() && !row.full()) {
        // Values from the server are text: a '<' in one opens no tag.
        if (expanded[i] == '<') {
            const std::size_t close = find_outside_data(expanded, '>', i + 1);
            if (close != std::string::npos) {
                const std::string plain_inside =
                    strip_data_marks(std::string_view(expanded).substr(i + 1, close - i - 1));
                const std::string_view inside = plain_inside;
                const auto colour =
                    std::find_if(status_colours.begin(), status_colours.end(),
                                 [&](const NamedColour& c) { return c.name == inside; });
                if (colour != status_colours.end()) {
                    row.set_colour(colour->sgr);
                    i = close + 1;
                    continue;
                }
                const std::vector<std::string> args = plain_words(inside);
                if (!args.empty() && args[0] == "gauge") {
                    add_gauge(row, args);
                    i = close + 1;
                    continue;
                }
            }
        }
        const std::size_t from = expanded[i] == DATA_OPEN ? data_region_end(expanded, i) : i + 1;
        const std::size_t next = find_outside_data(expanded, '<', from);
        const std::size_t end = next == std::string::npos ? expanded.size() : next;
        row.add(strip_data_marks(std::string_view(expanded).substr(i, end - i)));
        i = end;
    }
}

bool status_shown(const Client& client) {
    return client.screen.split_active && client.screen.status_rows > 0;
}

void draw(Client& client, const std::string& rendered) {
    std::string out;
    append_move(out, client.screen.split_row - 1, 1);
    out += rendered;
    out += "\x1b[K";
    append_move(out, client.screen.input_row, client.screen.input_col);
    client.platform.write_out(out);
    client.status.drawn = rendered;
    client.status.last_draw = Clock::now();
    client.status.pending = false;
}

void draw_if_changed(Client& client) {
    const std::string rendered = render_status(
        client, client.status.template_text, client.active_session, client.screen.size.columns - 1);
    if (rendered != client.status.drawn) {
        draw(client, rendered);
    } else {
        client.status.pending = false;
    }
}

}  // namespace

int status_rows_for(const Client& client, int split_row) {
    return !client.status.template_text.empty() && split_row >= 4 ? 1 : 0;
}

std::string render_status(Client& client, std::string_view template_text, Session* session,
                          int columns) {
    Row row{"\x1b[0m", 0, std::max(0, columns), {}};
    std::size_t i = 0;
    std::string expanded;
    while (i < template_text.size() && !row.full()) {
        std::size_t close = 0;
        const std::size_t gauge = template_gauge(template_text, i, close);
        const std::size_t end = gauge == std::string_view::npos ? template_text.size() : gauge;
        if (end > i) {
            expanded.clear();
            replace_variables(client, template_text.substr(i, end - i), expanded, session);
            add_expanded(row, expanded);
        }
        if (gauge == std::string_view::npos || row.full()) break;
        // A gauge's arguments are split before their references are replaced, each on its own.
        std::vector<std::string> args;
        for (std::string_view word : words(template_text.substr(gauge + 1, close - gauge - 1))) {
            expanded.clear();
            replace_variables(client, word, expanded, session);
            args.push_back(strip_data_marks(expanded));
        }
        add_gauge(row, args);
        i = close + 1;
    }
    row.text += "\x1b[0m";
    return row.text;
}

void status_refresh(Client& client, bool force) {
    panes_values_changed(client);
    if (!status_shown(client)) return;
    if (force) {
        draw(client, render_status(client, client.status.template_text, client.active_session,
                                   client.screen.size.columns - 1));
        return;
    }
    if (Clock::now() - client.status.last_draw < std::chrono::milliseconds(STATUS_REDRAW_MS)) {
        client.status.pending = true;
        return;
    }
    draw_if_changed(client);
}

void status_tick(Client& client) {
    if (!client.status.pending) return;
    if (!status_shown(client)) {
        client.status.pending = false;
        return;
    }
    if (status_wait_ms(client) == 0) draw_if_changed(client);
}

int status_wait_ms(const Client& client) {
    if (!client.status.pending) return -1;
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
        Clock::now() - client.status.last_draw);
    return static_cast<int>(std::max<std::int64_t>(0, STATUS_REDRAW_MS - since.count()));
}

void status_relayout(Client& client) {
    if (!client.screen.split_active) {
        client.screen.status_rows = 0;
        return;
    }
    if (!client.panes.panes.empty()) {
        // Panes below the output area move: the whole layout is drawn again.
        client.status.drawn.clear();
        lay_out_split_again(client);
        return;
    }
    const int wanted = status_rows_for(client, client.screen.split_row);
    const int have = client.screen.status_rows;
    const int row = client.screen.split_row;
    std::string out;
    if (wanted > have) {
        // The output goes on one row higher: at the bottom of the area the text moves up one
        // row (ESC D scrolls the old region), anywhere else nothing moves.
        out +=
            "\x1b[u\x1b"
            "D\x1b[A\x1b[s";
        append_region(out, row - 2);
    } else if (wanted < have) {
        append_region(out, row - 1);
        append_move(out, row - 1, 1);
        out += "\x1b[K";
    }
    client.screen.status_rows = wanted;
    if (!out.empty()) {
        append_move(out, client.screen.input_row, client.screen.input_col);
        client.platform.write_out(out);
    }
    client.status.drawn.clear();
    if (wanted) status_refresh(client, true);
}

Session* cmd_status(Client& client, std::string& args, Session* session, std::string_view) {
    std::string text;
    take_argument(client, args, text, true);
    if (text.empty()) {
        if (client.status.template_text.empty())
            print_line(client, "#NO STATUS LINE IS SET.", nullptr);
        else
            print_line(client, "#STATUS LINE: {" + client.status.template_text + "}", nullptr);
        show_prompt(client);
        return session;
    }
    client.status.template_text = text;
    if (client.switches.message_flags[MSG_VARIABLES])
        print_line(client, "#OK. STATUS LINE IS NOW {" + text + "}.", nullptr);
    status_relayout(client);
    return session;
}

Session* cmd_unstatus(Client& client, std::string&, Session* session, std::string_view) {
    if (client.status.template_text.empty()) {
        print_line(client, "#NO STATUS LINE IS SET.", nullptr);
        return session;
    }
    client.status.template_text.clear();
    status_relayout(client);
    client.status.drawn.clear();
    client.status.pending = false;
    if (client.switches.message_flags[MSG_VARIABLES])
        print_line(client, "#OK. STATUS LINE REMOVED.", nullptr);
    return session;
}

}  // namespace quorle
