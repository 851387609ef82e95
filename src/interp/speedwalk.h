// Speedwalk words and #loop.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

// Accepts digits and the letters n, e, s, w, u and d, with at least one letter: 3n2e passes, 12
// does not.
bool is_speedwalk_word(std::string_view word);
void run_speedwalk(Client& client, std::string_view word, Session* session);

Session* cmd_loop(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
