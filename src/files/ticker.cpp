#include "files/ticker.h"

#include <cstdlib>

#include "core/client.h"

namespace quorle {

[[noreturn]] void tick_thread(Client&) {
    std::abort();
}
void tick_check(Client&) {}
Session* cmd_tick(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_tickon(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_tickoff(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_tickset(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_ticksize(Client&, std::string&, Session* session, std::string_view) {
    return session;
}

}  // namespace quorle
