#include "triggers/highlights.h"

#include <cstdlib>

#include "core/client.h"

namespace quorle {

void build_highlight(std::string_view, std::string&, std::string_view) {}
bool valid_colour_item(std::string_view) {
    return false;
}
void apply_highlights(Client&, std::string&, Session*) {}
Session* cmd_highlight(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_unhighlight(Client&, std::string&, Session* session, std::string_view) {
    return session;
}

}  // namespace quorle
