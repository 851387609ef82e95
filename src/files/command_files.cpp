#include "files/command_files.h"

#include <cstdlib>

#include "core/client.h"

namespace quorle {

Session* read_command_file(Client&, const std::string&, Session* session) {
    return session;
}
std::string format_definition_line(Client&, std::string_view, std::string_view, std::string_view,
                                   std::string_view) {
    return {};
}
void set_command_char(Client&, std::string_view) {}
Session* cmd_read(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_write(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_writesession(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_char(Client&, std::string&, Session* session, std::string_view) {
    return session;
}

}  // namespace quorle
