#include "files/logging.h"

#include <cstdlib>

#include "core/client.h"

namespace quorle {

void log_server_block(Session*, std::string_view) {}
void log_sent_line(Session*, std::string_view) {}
Session* cmd_log(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_textin(Client&, std::string&, Session* session, std::string_view) {
    return session;
}

}  // namespace quorle
