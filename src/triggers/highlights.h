// Highlights: the colour table and colouring matched text.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

// `out` is overwritten, and list items that select no colour are ignored.
void build_highlight(std::string_view text, std::string& out, std::string_view colour_list);
bool valid_colour_item(std::string_view item);
// Edits `line` in place; a highlight that would make it longer than MAX_TEXT is skipped.
void apply_highlights(Client& client, std::string& line, Session* session);

Session* cmd_highlight(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_unhighlight(Client& client, std::string& args, Session* session,
                         std::string_view word);

}  // namespace quorle
