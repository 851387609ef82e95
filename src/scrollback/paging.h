// Split mode: paging the output area through the active session's scrollback.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorle {

struct Client;
struct Session;
struct Scrollback;

// Rows of the output area in split mode.
int output_area_rows(const Client& client);
// The output area's first and last rows in split mode: panes may stand above and below it.
int output_area_top(const Client& client);
int output_area_bottom(const Client& client);

// A shown line laid out on rows of `columns` columns; every row starts with the SGR sequences
// in force where it starts. `last_width` gets the columns used on the last row.
std::vector<std::string> layout_rows(std::string_view line, int columns, bool utf8,
                                     int* last_width = nullptr);

// True while a paged view holds output back from the output area (the text still goes to the
// buffer). A view of a session that is no longer active is given up first, back to live.
bool output_held(Client& client);
// While paged: the divider again, with the count of lines below the view.
void show_lines_below(Client& client);
// Back to the live view: the output area is drawn again from the active session's buffer,
// with output going on after its last line. Nothing happens when not paged.
void return_to_live(Client& client);
// Appends the bytes that draw the output area live from the active session's buffer, its
// newest line at the bottom and the saved cursor where output goes on. False (nothing
// appended) when there is no such buffer.
bool draw_live_view(Client& client, std::string& out);
// Forgets the paged view without drawing (the screen is being set up anew).
void forget_paged_view(Client& client);
// Draws the paged view again (after a resize); false when not paged.
bool redraw_paged_view(Client& client);

// The scrollback keys (PgUp/PgDn, Shift-Up/Down, Ctrl-Up/Down for typed lines, Alt-Up/Down for
// matches of the last search). True when the key was one of them: in plain mode they do
// nothing. End returns to the live view and is left to the editor as well (false).
bool scrollback_key(Client& client, unsigned char code);

// Moves a paged view (paging first when live) so that line `number` is its top line.
void jump_to_line(Client& client, std::uint64_t number);

}  // namespace quorle
