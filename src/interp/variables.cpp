#include "interp/variables.h"

#include <cstdlib>

#include "core/client.h"

namespace quorle {

void set_variable(Client&, Session*, std::string_view, std::string_view) {}
Session* cmd_variable(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_unvariable(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_toupper(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_tolower(Client&, std::string&, Session* session, std::string_view) {
    return session;
}

}  // namespace quorle
