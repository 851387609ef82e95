// The status line of split mode: a template of text, colours, $name and $[path] values and
// gauges, drawn on a row of its own above the divider. Redraws are coalesced so that a flood of
// values costs at most one draw every STATUS_REDRAW_MS.
#pragma once

#include <string>
#include <string_view>

#include "base/status_state.h"

namespace quorle {

struct Client;
struct Session;

// Rows the status line takes with the divider on `split_row`: 1 when a template is set and the
// output area keeps at least two rows.
int status_rows_for(const Client& client, int split_row);
// The rendered row for `session`'s values (colours as SGR sequences, cut to `columns` cells).
std::string render_status(Client& client, std::string_view template_text, Session* session,
                          int columns);
// A value may have changed: redraws when the row would look different, at most every
// STATUS_REDRAW_MS (a later change waits for status_tick). `force` draws now whatever it holds.
void status_refresh(Client& client, bool force = false);
// Draws a waiting change once its time has come.
void status_tick(Client& client);
// Milliseconds until a waiting change may be drawn, or -1 when none waits.
int status_wait_ms(const Client& client);
// Moves the output area's bottom to make room for the row or give it back, after the template
// was set or removed in split mode.
void status_relayout(Client& client);

Session* cmd_status(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_unstatus(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
