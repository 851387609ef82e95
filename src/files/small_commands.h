// Toggles and the small one-step commands.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

// Closes every session, shows the farewell lines and ends the process with status 0.
[[noreturn]] void end_client(Client& client);

Session* cmd_showme(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_system(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_bell(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_cr(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_boss(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_version(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_wizlist(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_zap(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_end(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
