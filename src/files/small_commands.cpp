#include "files/small_commands.h"

#include <cstdlib>

#include "core/client.h"

namespace quorle {

void toggle_verbatim(Client&) {}
[[noreturn]] void end_client(Client&) {
    std::abort();
}
Session* cmd_speedwalk(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_echo(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_togglesubs(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_presub(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_ignore(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_redraw(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_message(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_info(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_showme(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_system(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_bell(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_cr(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_boss(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_version(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_wizlist(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_zap(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_end(Client&, std::string&, Session* session, std::string_view) {
    return session;
}

}  // namespace quorle
