// #mapper: the map around the player, walks to far rooms, and the map's upkeep.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

Session* cmd_mapper(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
