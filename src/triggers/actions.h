// The pattern matcher shared by every trigger kind, and the actions.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

// Matches a line against a pattern (^ anchor, %0-%9 captures, $name expanded first). On success
// the captured pieces are stored in argument_values.
bool match_pattern(Client& client, std::string_view line, std::string_view pattern,
                   Session* session);
// Length of the pattern's literal run at `pattern` if `text` begins with it, else -1.
int match_literal(std::string_view text, std::string_view pattern);
void check_actions(Client& client, std::string_view line, Session* session);

Session* cmd_action(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_unaction(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
