// quorle.store: a table that outlives the client, kept as JSON in
// $XDG_DATA_HOME/quorle/store.json (~/.local/share/quorle/store.json).
#pragma once

#include <string>

struct lua_State;

namespace quorle {

struct Client;
struct LuaState;

std::string lua_store_path(const Client& client);
// Adds save_store to the table on top, and the table `store` loaded from the file (empty when
// there is none, or it cannot be read).
void lua_register_store_api(lua_State* L);
// Writes the store: to a new file first, renamed over the old one, so that a client killed
// halfway leaves the old file whole. False, with a message, when it could not.
bool lua_save_store(Client& client);

}  // namespace quorle
