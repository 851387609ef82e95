#include "triggers/actions.h"

#include <cstdlib>

#include "core/client.h"

namespace quorle {

bool match_pattern(Client&, std::string_view, std::string_view, Session*) {
    return false;
}
int match_literal(std::string_view, std::string_view) {
    return 0;
}
void check_actions(Client&, std::string_view, Session*) {}
Session* cmd_action(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_unaction(Client&, std::string&, Session* session, std::string_view) {
    return session;
}

}  // namespace quorle
