// #log and #textin, and the two log writers.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

// Server bytes as delivered, without CR and NUL, in one write, flushed.
void log_server_block(Session* session, std::string_view delivered);
// A sent line followed by LF, flushed.
void log_sent_line(Session* session, std::string_view line);

Session* cmd_log(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_textin(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
