// The ticker.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

[[noreturn]] void tick_thread(Client& client);
// One tick check: raises tick_interrupt, takes the critical section and announces.
void tick_check(Client& client);

Session* cmd_tick(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_tickon(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_tickoff(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_tickset(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_ticksize(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
