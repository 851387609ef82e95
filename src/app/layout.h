// The split screen's layout: the scrolling output area, the divider, the status row and the
// typed line below; laid out by #split, undone by #unsplit, drawn again after a resize or after
// raw server text broke it.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

void split_screen(Client& client, std::string_view argument);
void unsplit_screen(Client& client);
// Draws the split screen's region, divider, status and input line again, after raw server
// text may have reset or cleared them.
void restore_split_layout(Client& client);
// The terminal window changed size (SIGWINCH); called under the critical section.
void window_resized(Client& client);
// Lays the split screen out again for its size, status line and panes, and draws it.
void lay_out_split_again(Client& client);

Session* cmd_split(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_unsplit(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
