#include "triggers/paths.h"

#include <cstdlib>

#include "core/client.h"

namespace quorle {

void record_move(Client&, std::string_view, Session*) {}
Session* cmd_pathdir(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_mark(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_map(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_path(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_return(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_unpath(Client&, std::string&, Session* session, std::string_view) {
    return session;
}
Session* cmd_savepath(Client&, std::string&, Session* session, std::string_view) {
    return session;
}

}  // namespace quorle
