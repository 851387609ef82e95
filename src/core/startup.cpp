/*
 * Does no start-up work: functions that can return do nothing, and the two marked noreturn abort
 * the process.
 */
#include "core/startup.h"

#include <cstdlib>

#include "core/client.h"

namespace quorle {

void show_banner(Client&) {}
void start_client(Client&, const std::vector<std::string>&) {}
[[noreturn]] void network_loop(Client&) {
    std::abort();
}
void network_pass(Client&, int) {}
[[noreturn]] void quit_on_signal(Client&) {
    std::abort();
}

}  // namespace quorle
