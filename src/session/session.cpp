#include "session/session.h"

#include <cstdlib>

#include "core/client.h"
#include "session/session_record.h"

namespace quorle {

Session* open_session(Client&, std::string_view, std::string_view, Session*) {
    return nullptr;
}
void close_session(Client&, Session*) {}
Session* activate_next_session(Client&) {
    return nullptr;
}
void show_session_line(Client&, Session*) {}
Session* find_session(Client&, std::string_view) {
    return nullptr;
}
TriggerList& aliases_of(Client& client, Session* session) {
    return session ? session->aliases : client.default_aliases;
}
TriggerList& actions_of(Client& client, Session* session) {
    return session ? session->actions : client.default_actions;
}
TriggerList& substitutes_of(Client& client, Session* session) {
    return session ? session->substitutes : client.default_substitutes;
}
TriggerList& variables_of(Client& client, Session* session) {
    return session ? session->variables : client.default_variables;
}
TriggerList& highlights_of(Client& client, Session* session) {
    return session ? session->highlights : client.default_highlights;
}
TriggerList& antisubstitutes_of(Client& client, Session* session) {
    return session ? session->antisubstitutes : client.default_antisubstitutes;
}
TriggerList& pathdirs_of(Client& client, Session* session) {
    return session ? session->pathdirs : client.default_pathdirs;
}
Session* cmd_session(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_snoop(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_all(Client&, std::string&, Session* session, std::string_view) {
    return session;
}

}  // namespace quorle
