// Between a session and the out-of-band protocols: greeting the server, keeping the trees it
// sends, diagnostics, hooks, the status line, and the commands that show and send the data.
#pragma once

#include <string>
#include <string_view>

#include "telnet/telnet.h"

namespace quorle {

struct Client;
struct Session;

// Acts on one telnet event of the session (others are left alone).
void oob_event(Client& client, Session* session, const TelnetEvent& event);
// "NAME=..., PLAYERS=..., UPTIME=..." from the session's MSSP, or empty.
std::string mssp_summary(const Session& session);

Session* cmd_gmcp(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_gmcpsend(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_gmcpmodules(Client& client, std::string& args, Session* session,
                         std::string_view word);
Session* cmd_msdpreport(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_mssp(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_oobwarn(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
