/*
 * Leaves the screen alone: the printing and layout functions have empty bodies, and the two split
 * commands hand back the session they were given without touching the client or the arguments.
 */
#include "core/screen.h"

#include <cstdlib>

#include "core/client.h"

namespace quorle {

void print_line(Client&, std::string_view, Session*) {}
void show_message(Client&, std::string_view, Session*) {}
void show_prompt(Client&) {}
void print_marked_line(Client&, std::string_view, Session*) {}
void print_snooped(Client&, std::string_view, Session*) {}
void split_screen(Client&, std::string_view) {}
void unsplit_screen(Client&) {}
Session* cmd_split(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_unsplit(Client&, std::string&, Session* session, std::string_view) {
    return session;
}

}  // namespace quorle
