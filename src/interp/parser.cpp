#include "interp/parser.h"

#include <cstdlib>

#include "core/client.h"

namespace quorle {

Session* run_input_line(Client&, std::string_view, Session* session) {
    return session;
}
Session* dispatch_command(Client&, std::string_view, std::string&, Session* session) {
    return session;
}
void send_command_line(Client&, std::string_view, std::string_view, Session*) {}
const CommandEntry* command_table() {
    return nullptr;
}
int command_table_size() {
    return 0;
}
Session* cmd_nop(Client&, std::string&, Session* session, std::string_view) {
    return session;
}

}  // namespace quorle
