#include "session/activity.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/client.h"
#include "base/screen.h"
#include "scrollback/paging.h"
#include "scrollback/scrollback.h"
#include "session/session_record.h"
#include "terminal/terminal_filter.h"
#include "triggers/actions.h"

namespace quorle {

namespace {

// Rows the catch-up may fill: the output area (the whole window in plain mode), less the rows
// the switch writes after it (the count line, the activation message and the prompt's row).
int catch_up_rows(const Client& client) {
    const int height =
        client.screen.split_active ? output_area_rows(client) : client.screen.size.rows;
    return std::max(1, height - 3);
}

// Shows lines [from, to) of the session's scrollback, the newest screenful of them, then how
// many more wait there.
void show_missed(Client& client, const Session& session, std::uint64_t from, std::uint64_t to) {
    const Scrollback& buffer = session.scrollback;
    from = std::max(from, buffer.lines.first());
    to = std::min(to, buffer.total());
    if (from >= to) return;  // the scrollback keeps none of it

    const int budget = catch_up_rows(client);
    const int columns = std::max(1, client.screen.size.columns);
    std::uint64_t first_shown = to;
    int used = 0;
    while (first_shown > from) {
        const int rows = static_cast<int>(
            layout_rows(buffer.text(first_shown - 1), columns, client.screen.utf8).size());
        // The newest line is shown even when it alone is taller than the window.
        if (used + rows > budget && first_shown < to) break;
        used += rows;
        --first_shown;
    }

    if (client.screen.split_active && client.scrollback.paged) {
        // A paged view goes back to live, which draws the newest lines of this session already.
        return_to_live(client);
    } else {
        std::string lines = "\x1b[0m";
        for (std::uint64_t n = first_shown; n < to; ++n) {
            if (n > first_shown) lines += "\n\r";
            lines += buffer.text(n);
        }
        lines += "\x1b[0m";
        // The scrollback holds what the session's own filter let through; a fresh safe filter
        // makes sure that nothing but text and colours reaches the terminal from here.
        TerminalFilterState safe;
        std::string shown;
        terminal_filter(safe, lines, shown, 0);
        print_recorded_lines(client, shown);
    }

    const std::uint64_t more = first_shown - from;
    if (more == 0) return;
    std::string count = "#" + std::to_string(more) + (more == 1 ? " MORE LINE" : " MORE LINES") +
                        " IN THE SCROLLBACK (#search" +
                        (client.screen.split_active ? ", PgUp)." : ").");
    print_line(client, count, nullptr);
}

}  // namespace

void follow_active_session(Client& client) {
    Session* active = client.active_session;
    std::uint64_t from = 0;
    bool missed = false;
    // Every state is settled before anything is shown, so that whatever the showing sets off
    // finds it as it is.
    for (const auto& owned : client.session_list) {
        Session& s = *owned;
        SessionActivity& activity = s.activity;
        if (&s == active) {
            missed = activity.away && activity.unseen;
            from = activity.mark;
            activity = SessionActivity{};
        } else if (!activity.away) {
            activity.away = true;
            activity.mark = s.scrollback.lines.end();
            activity.unseen = false;
            activity.noticed = false;
        }
    }
    if (!missed || !active || active->closed) return;
    // A password prompt that came meanwhile waits for its answer as if it had come now: what is
    // typed next stays hidden.
    std::string open_line;
    strip_sgr(active->scrollback.assembler.open(), open_line);
    notice_password_prompt(client, open_line, active);
    show_missed(client, *active, from, active->scrollback.total());
}

void note_inactive_text(Client& client, Session& session, std::string_view text) {
    SessionActivity& activity = session.activity;
    if (!activity.away || activity.noticed) return;
    // Colours alone put nothing on the screen.
    std::string plain;
    strip_sgr(text, plain);
    if (plain.empty()) return;
    if (session.snooped) {
        // Shown as it came: what the player has not seen starts after it.
        if (!activity.unseen) activity.mark = session.scrollback.lines.end();
        return;
    }
    activity.unseen = true;
    // A notice that cannot be shown now (a command file read quietly) waits for the next text.
    if (!client.switches.output_enabled) return;
    activity.noticed = true;
    show_message(client, "#ACTIVITY IN SESSION '" + session.name + "'.", nullptr);
}

}  // namespace quorle
