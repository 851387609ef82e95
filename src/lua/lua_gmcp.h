// Game data for Lua: GMCP, MSDP and MSSP values as Lua values, handlers for GMCP messages, and
// sending GMCP.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

struct lua_State;

namespace quorle {

struct Client;
struct Session;

// Adds gmcp, send_gmcp and on_gmcp to the table on top.
void lua_register_gmcp_api(lua_State* L);
// Pushes the global `gmcp`: gmcp.Char.Vitals.hp reads the session's latest value.
void lua_push_gmcp_root(lua_State* L);
// Pushes a tree as Lua values: objects and arrays as tables (arrays from 1), null as nil.
void lua_push_tree(lua_State* L, const nlohmann::json& value);
// A Lua value as a tree: a table with the keys 1..n only is an array, any other an object of
// its string keys; functions, cycles deeper than the bound and the like are refused.
bool lua_to_tree(lua_State* L, int index, nlohmann::json& out, int depth);
// A GMCP message of `package` was stored for the session: its handlers run.
void lua_gmcp_received(Client& client, Session* session, const std::string& package);

}  // namespace quorle
