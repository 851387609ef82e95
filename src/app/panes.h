// Panes in split mode: #pane lays out rows above or below the output area that show the newest
// lines of a capture buffer, wrapped to the width, or rows of status templates, or rows that
// another part of the client provides (PaneState::provided); #unpane removes one; #panepage
// pages a buffer's pane back and forth.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

// Gives each pane the rows it can have: the output area keeps at least MIN_OUTPUT_ROWS; panes
// shrink (the last defined first), then hide. True when they newly stopped fitting.
bool fit_panes(Client& client);
// The one message for panes that do not fit.
void say_panes_squeezed(Client& client);
// Draws every shown pane now.
void draw_panes(Client& client);
// A line went into `buffer` of `session`: the panes that show it are drawn again soon.
void panes_source_changed(Client& client, const Session& session, std::string_view buffer);
// Values a status template may show changed: panes of templates are drawn again soon.
void panes_values_changed(Client& client);
// A provided source (PaneState::provided) has new rows: the panes that show it are drawn again
// soon.
void panes_provided_changed(Client& client, std::string_view source);
// Draws held-back changes when their time has come; the wait until then (-1: none).
void panes_tick(Client& client);
int panes_wait_ms(const Client& client);

// A shown pane shows the active session's `buffer`.
bool pane_shows_buffer(const Client& client, std::string_view buffer);
// A shown pane of a buffer is there for the paging keys to page.
bool pane_paging_shown(Client& client);

Session* cmd_pane(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_unpane(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_panepage(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
