#include "interp/speedwalk.h"

#include <cstdlib>

#include "core/client.h"

namespace quorle {

bool is_speedwalk_word(std::string_view) {
    return false;
}
void run_speedwalk(Client&, std::string_view, Session*) {}
Session* cmd_loop(Client&, std::string&, Session* session, std::string_view) {
    return session;
}

}  // namespace quorle
