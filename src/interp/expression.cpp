#include "interp/expression.h"

#include <cstdlib>

#include "core/client.h"

namespace quorle {

std::int32_t evaluate_expression(Client&, std::string_view) {
    return 0;
}
Session* cmd_math(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_if(Client&, std::string&, Session* session, std::string_view) {
    return session;
}

}  // namespace quorle
