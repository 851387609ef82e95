#include "triggers/aliases.h"

#include <cstdlib>

#include "core/client.h"

namespace quorle {

Session* cmd_alias(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_unalias(Client&, std::string&, Session* session, std::string_view) {
    return session;
}

}  // namespace quorle
