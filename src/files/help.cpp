#include "files/help.h"

#include <cstdlib>

#include "core/client.h"

namespace quorle {

Session* cmd_help(Client&, std::string&, Session* session, std::string_view) {
    return session;
}

}  // namespace quorle
