#include "session/connection.h"

#include <cstdlib>

#include "core/client.h"

namespace quorle {

int connect_to_server(Client&, std::string_view, std::string_view, Session*) {
    return 0;
}
int read_from_mud(Client&, std::string&, Session*) {
    return 0;
}
void write_to_mud(Client&, std::string_view, Session*) {}

}  // namespace quorle
