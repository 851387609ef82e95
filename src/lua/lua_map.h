// The map for Lua: quorle.map.current(), quorle.map.room(id), quorle.map.path(from, to).
#pragma once

struct lua_State;

namespace quorle {

// Adds `map` to the table on top.
void lua_register_map_api(lua_State* L);

}  // namespace quorle
