// #log and #textin, and the two log writers.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

// Server bytes as delivered, without CR and NUL, in one write, flushed.
void log_server_block(Session* session, std::string_view delivered);
// A sent line followed by LF, flushed. Writes nothing while client.secret_line is set, so a
// password typed after a password prompt never reaches a log.
void log_sent_line(Client& client, Session* session, std::string_view line);

// Marks the lines run while it lives as secret when `secret` is true (the line was typed while
// local echo was off); restores the previous mark when it ends. run_input_line holds one where
// it switches the echo back on.
class SecretLineScope {
  public:
    SecretLineScope(Client& client, bool secret);
    ~SecretLineScope();
    SecretLineScope(const SecretLineScope&) = delete;
    SecretLineScope& operator=(const SecretLineScope&) = delete;

  private:
    Client& client_;
    int previous_;
};

Session* cmd_log(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_textin(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
