// Print primitives shared by every subsystem; the split layout itself is app/layout.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

// The text as the screen shows it: data marks dropped, and text from outside cut down to what a
// server's own line may show (text and colours).
std::string shown_text(std::string_view text);
// "ESC[row;colf": moves the cursor.
void append_move(std::string& out, int row, int col);
// The same move as a text of its own.
std::string cursor_to(int row, int col);
// "ESC[1;bottomr": output scrolls only within the rows down to `bottom`.
void append_region(std::string& out, int bottom);
// A scrolling region from row `top` (panes above the output area) to `bottom`.
void append_region_rows(std::string& out, int top, int bottom);

void print_line(Client& client, std::string_view text, Session* session);
// Lines the active session's scrollback holds already (joined by line ends), shown again where
// print_line shows a message, and not recorded a second time.
void print_recorded_lines(Client& client, std::string_view lines);
// print_line, then the session's actions see the text.
void show_message(Client& client, std::string_view text, Session* session);
// The echo of a typed line (split mode: the line; plain mode: the line end after the keys).
void echo_typed_line(Client& client, std::string_view line, Session* session);
void show_prompt(Client& client);
// A message for standard error, its line end included. In split mode it is printed in the
// output area (and the scrollback) as a message is, never on the typed line.
void show_error_line(Client& client, std::string_view line);
void print_marked_line(Client& client, std::string_view text, Session* session);
void print_snooped(Client& client, std::string_view text, Session* session);
// What ends the split screen's scrolling region, the keypad's application mode and the modes
// raw server text may have set, and resets the colours: every exit writes it before anything
// else.
std::string screen_mode_reset(const Client& client);
void leave_screen_modes(Client& client);

Session* cmd_showme(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_bell(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
