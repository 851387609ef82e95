#include "files/history.h"

#include <cstdlib>

#include "core/client.h"

namespace quorle {

void history_expand(Client&, std::string&, Session*) {}
void history_add(Session*, std::string_view) {}
Session* cmd_history(Client&, std::string&, Session* session, std::string_view) {
    return session;
}

}  // namespace quorle
