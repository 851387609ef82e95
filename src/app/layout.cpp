#include "app/layout.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/editor.h"
#include "app/panes.h"
#include "app/status_line.h"
#include "base/client.h"
#include "base/screen.h"
#include "reader/reader.h"
#include "scrollback/paging.h"
#include "session/telnet_session.h"

namespace quorle {

namespace {

constexpr char ESC = '\x1b';

// The output rows above the divider form the scrolling region; a region needs two rows.
constexpr int MIN_SPLIT_ROW = 3;

// The divider row for a request (0: none) in a window of `rows` rows: the input gets at least
// its own row and the output area at least two.
int fitting_split_row(int requested, int rows) {
    const int row = requested > 0 ? requested : rows - 3;
    return std::max(MIN_SPLIT_ROW, std::min(row, rows - 1));
}

std::string divider(const Client& client) {
    return std::string(static_cast<std::size_t>(std::max(1, client.screen.size.columns - 1)), '-');
}

}  // namespace

void split_screen(Client& client, std::string_view argument) {
    std::string arg(argument);
    const char* p = arg.c_str();
    char* end = nullptr;
    long n = std::strtol(p, &end, 10);
    if (end == p || n < 1 || n > 10000) n = 0;
    const int requested = static_cast<int>(n);
    const int rows = client.screen.size.rows;
    const int row = fitting_split_row(requested, rows);
    client.screen.split_request = requested;
    client.screen.split_row = row;
    client.screen.input_row = row + 1;
    client.screen.input_col = 1;
    client.screen.input_view_top = 0;
    client.screen.input_rows_shown = 1;
    // A status line takes the row above the divider; output ends above it.
    const int status = status_rows_for(client, row);
    client.screen.status_rows = status;
    const bool squeezed = fit_panes(client);
    forget_paged_view(client);

    char buf[128];
    std::string out;
    std::snprintf(buf, sizeof buf, "%c[2J", ESC);
    out += buf;
    append_region_rows(out, output_area_top(client), output_area_bottom(client));
    append_move(out, row, 1);
    client.platform.write_out(out);
    client.platform.write_out(divider(client));
    std::snprintf(buf, sizeof buf, "%c[%d;1f%c[s", ESC, output_area_bottom(client), ESC);
    client.platform.write_out(buf);
    std::snprintf(buf, sizeof buf, "%c[%d;1f", ESC, row + 1);
    client.platform.write_out(buf);
    client.screen.split_active = 1;
    if (requested != 0 && row != requested) {
        std::snprintf(buf, sizeof buf,
                      "#A DIVIDER ON ROW %d DOES NOT FIT %d ROWS: IT IS ON ROW %d.", requested,
                      rows, row);
        print_line(client, buf, nullptr);
    }
    status_refresh(client, true);
    draw_panes(client);
    if (squeezed) say_panes_squeezed(client);
    print_line(client, "#Ok, split screen activated.", nullptr);
    show_prompt(client);
}

void unsplit_screen(Client& client) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c[r%c[0m%c[2J", ESC, ESC, ESC);
    client.platform.write_out(buf);
    client.screen.split_active = 0;
    forget_paged_view(client);
    show_prompt(client);
}

Session* cmd_split(Client& client, std::string& args, Session* session, std::string_view) {
    // A split screen is drawn by moving the cursor, which a screen reader follows.
    if (reader_on(client)) {
        print_line(client, "#READER MODE IS ON: THE SCREEN IS NOT SPLIT.", nullptr);
        return session;
    }
    split_screen(client, args);
    return session;
}

Session* cmd_unsplit(Client& client, std::string&, Session* session, std::string_view) {
    unsplit_screen(client);
    return session;
}

void restore_split_layout(Client& client) {
    const int bottom = output_area_bottom(client);
    std::string out;
    // Origin mode would make every row below relative to the region.
    out += ESC;
    out += "[?6l";
    append_region_rows(out, output_area_top(client), bottom);
    append_move(out, client.screen.split_row, 1);
    out += divider(client);
    // Where the server left the cursor is unknown: its text goes on at the bottom of the
    // output area.
    append_move(out, bottom, 1);
    out += ESC;
    out += "[s";
    out += render_input_area(client);
    client.platform.write_out(out);
    client.screen.output_column = 1;
    status_refresh(client, true);
    draw_panes(client);
}

void window_resized(Client& client) {
    client.screen.size = client.platform.window_size();
    send_window_size_to_sessions(client);
    if (!client.screen.split_active) return;
    lay_out_split_again(client);
}

void lay_out_split_again(Client& client) {
    const int old_row = client.screen.split_row;
    const int row = fitting_split_row(client.screen.split_request, client.screen.size.rows);
    client.screen.split_row = row;
    const int old_status = client.screen.status_rows;
    const int status = status_rows_for(client, row);
    client.screen.status_rows = status;
    const bool squeezed = fit_panes(client);
    std::string out;
    append_region_rows(out, output_area_top(client), output_area_bottom(client));
    // A terminal may re-wrap, drop or keep the rows it had, each its own way: the output area is
    // drawn anew from the scrollback, wrapped to the new width, newest line at the bottom (a
    // paged view draws itself below). Every row is written whole or cleared, without clearing
    // the screen, which some terminals would push into their own scrollback at every step of a
    // drag.
    std::string area;
    const bool paged = client.scrollback.paged && output_held(client);
    if (client.scrollback.limit > 0 && (paged || draw_live_view(client, area))) {
        out += area;
    } else {
        // Nothing to draw from: terminals keep the top of the screen or drop rows from it;
        // either way nothing below the higher of the two divider rows is output worth keeping,
        // and output goes on from there.
        const int keep = std::min(old_row - old_status, output_area_bottom(client) + 1);
        const int column = std::clamp(client.screen.output_column, 1, client.screen.size.columns);
        append_move(out, keep, 1);
        out += ESC;
        out += "[J";
        append_move(out, std::max(keep - 1, output_area_top(client)), column);
        out += ESC;
        out += "[s";
    }
    append_move(out, row, 1);
    out += divider(client);
    out += ESC;
    out += "[K";
    out += render_input_area(client);
    client.platform.write_out(out);
    status_refresh(client, true);
    draw_panes(client);
    if (squeezed) say_panes_squeezed(client);
    redraw_paged_view(client);
}

}  // namespace quorle
