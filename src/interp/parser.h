// The input parser: splitting lines into commands, the command table, alias expansion, sending.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

using CommandHandler = Session* (*)(Client& client, std::string& args, Session* session,
                                    std::string_view word);

struct CommandEntry {
    const char* word;
    CommandHandler handler;
};

Session* run_input_line(Client& client, std::string_view line, Session* session);
// A line the player typed and ended with Enter. While typing is hidden for the active session
// (client.switches.input_echo is 0) it is a secret: unless it is a client command or a verbatim
// line it goes to that session exactly as typed. Otherwise it is run by run_input_line.
Session* run_typed_line(Client& client, std::string_view line, Session* session);
Session* dispatch_command(Client& client, std::string_view word, std::string& args,
                          Session* session);
void send_command_line(Client& client, std::string_view word, std::string_view args,
                       Session* session);

// The 67 commands in the order of abbreviation matching.
const CommandEntry* command_table();
int command_table_size();

Session* cmd_nop(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_cr(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
