// Command files: #read, #write, #writesession and the command character.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

// Returns the session that is current after the last line run, which may differ from the one
// passed in, so callers go on with the result.
Session* read_command_file(Client& client, const std::string& path, Session* session);
// An empty second or third part gets no braces; the line ends with a newline.
std::string format_definition_line(Client& client, std::string_view kind, std::string_view first,
                                   std::string_view second, std::string_view third);
// Only the argument's first character counts, and it must be ASCII punctuation.
void set_command_char(Client& client, std::string_view argument);

Session* cmd_read(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_write(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_writesession(Client& client, std::string& args, Session* session,
                          std::string_view word);
Session* cmd_char(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
