#include "files/completion.h"

#include <cstdlib>

#include "core/client.h"

namespace quorle {

void load_completion_words(Client&) {}
Session* cmd_tablist(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_tabadd(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_tabdelete(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_retab(Client&, std::string&, Session* session, std::string_view) {
    return session;
}

}  // namespace quorle
