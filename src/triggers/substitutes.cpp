#include "triggers/substitutes.h"

#include <cstdlib>

#include "core/client.h"

namespace quorle {

bool check_antisubstitutes(Client&, std::string_view, Session*) {
    return false;
}
void apply_substitutes(Client&, std::string&, Session*) {}
Session* cmd_substitute(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_gag(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_unsubstitute(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_antisubstitute(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_unantisubstitute(Client&, std::string&, Session* session, std::string_view) {
    return session;
}

}  // namespace quorle
