// The end the player asks for: #end, and #zap without a session.
#include "app/shutdown.h"

#include <cstdlib>
#include <string_view>

#include "base/client.h"
#include "base/screen.h"
#include "detach/detach.h"
#include "lua/lua_store.h"
#include "session/session.h"

namespace quorle {

[[noreturn]] void end_client(Client& client) {
    lua_save_store(client);
    remove_detach_socket(client);
    // No session takes over from the ones closed now.
    client.active_session = nullptr;
    while (!client.session_list.empty())
        close_session(client, client.session_list.front().get());
    // Logs kept open for a reconnect end now (an html log gets its tail).
    client.reconnect.closed.clear();
    // ESC c resets the terminal, which also ends the split screen's layout.
    static constexpr char TERMINAL_RESET[] = {'\x1b', 'c'};
    leave_screen_modes(client);
    if (client.screen.split_active)
        client.platform.write_out(std::string_view(TERMINAL_RESET, sizeof TERMINAL_RESET));
    print_line(client, "QUORLE suffers from bloodlack, and the lack of a beating heart...",
               nullptr);
    print_line(client, "QUORLE is dead! R.I.P.", nullptr);
    print_line(client, "Your blood freezes as you hear QUORLE's death cry.", nullptr);
    client.platform.exit_process(0);
    std::abort();  // exit_process does not return; the compiler cannot see that through the seam
}

Session* cmd_end(Client& client, std::string&, Session* session, std::string_view word) {
    if (word != "end") {
        show_message(client, "#YOU HAVE TO WRITE #end - NO LESS, TO END!", session);
        return session;
    }
    end_client(client);
}

}  // namespace quorle
