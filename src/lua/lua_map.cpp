/*
 * Lets scripts read a session's map: the current room, a room by its id, and the way between two
 * rooms. Each function takes the session as an optional last argument, finds the map through
 * map_arg and answers nil when there is no map or no result. What Lua gets are tables filled from
 * the map's data, so changing them does not change the map.
 */
#include "lua/lua_map.h"

#include <lua.hpp>

#include "lua/lua_state.h"
#include "map/mapper.h"
#include "session/session_record.h"

namespace quorle {

namespace {

// The map of the session named at `index` (or the state's session); nullptr without one.
MapData* map_arg(lua_State* L, int index) {
    Session* session = lua_session_arg(L, index);
    // A closed session counts as having no map, which the callers turn into nil.
    if (!session || session->closed) return nullptr;
    return &map_of(lua_state_of(L).client, *session);
}

void set_text(lua_State* L, const char* key, const std::string& value) {
    // Expects the table to be filled on top of the stack. Once the value is pushed the table is at
    // -2, and lua_setfield pops the value again.
    lua_pushlstring(L, value.data(), value.size());
    lua_setfield(L, -2, key);
}

// A room as a table: id, name, area, environment, note, weight, locked, x, y, z (when known),
// exits {command = room id}.
void push_room(lua_State* L, const Room& room) {
    lua_newtable(L);
    lua_pushinteger(L, room.id);
    lua_setfield(L, -2, "id");
    set_text(L, "name", room.name);
    set_text(L, "area", room.area);
    set_text(L, "environment", room.environment);
    set_text(L, "note", room.note);
    lua_pushinteger(L, room.weight);
    lua_setfield(L, -2, "weight");
    lua_pushboolean(L, room.locked);
    lua_setfield(L, -2, "locked");
    // Without coordinates the keys x, y and z are left out, so a script can test room.x for nil.
    if (room.coords) {
        const int values[] = {room.coords->x, room.coords->y, room.coords->z};
        const char* keys[] = {"x", "y", "z"};
        for (int i = 0; i < 3; ++i) {
            lua_pushinteger(L, values[i]);
            lua_setfield(L, -2, keys[i]);
        }
    }
    lua_newtable(L);
    for (const auto& [command, exit] : room.exits) {
        lua_pushinteger(L, exit.to);
        lua_setfield(L, -2, command.c_str());
    }
    lua_setfield(L, -2, "exits");
}

int push_room_or_nil(lua_State* L, const MapData* map, RoomId id) {
    // A missing map and an unknown id end the same way, as nil.
    const Room* room = map ? map->graph.find(id) : nullptr;
    if (room)
        push_room(L, *room);
    else
        lua_pushnil(L);
    return 1;
}

int api_current(lua_State* L) {
    const MapData* map = map_arg(L, 1);
    return push_room_or_nil(L, map, map ? map->current : 0);
}

int api_room(lua_State* L) {
    // Raises a Lua error for an id that is no integer, before a map is looked for.
    const RoomId id = luaL_checkinteger(L, 1);
    return push_room_or_nil(L, map_arg(L, 2), id);
}

// The speedwalk and the list of {command, room} steps; nil when there is no way.
int api_path(lua_State* L) {
    const RoomId from = luaL_checkinteger(L, 1);
    const RoomId to = luaL_checkinteger(L, 2);
    const MapData* map = map_arg(L, 3);
    const auto path = map ? find_path(map->graph, from, to) : std::nullopt;
    // Tests for a path, not for its length: one without steps still returns a string and an empty
    // table, whereas no path returns a single nil.
    if (!path) {
        lua_pushnil(L);
        return 1;
    }
    const std::string walk = path_as_speedwalk(*path);
    lua_pushlstring(L, walk.data(), walk.size());
    lua_createtable(L, static_cast<int>(path->size()), 0);
    for (std::size_t i = 0; i < path->size(); ++i) {
        lua_createtable(L, 0, 2);
        set_text(L, "command", (*path)[i].command);
        lua_pushinteger(L, (*path)[i].room);
        lua_setfield(L, -2, "room");
        // Steps are counted from 0 in the vector and from 1 in the Lua list.
        lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
    return 2;
}

}  // namespace

void lua_register_map_api(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"current", api_current}, {"room", api_room}, {"path", api_path}, {nullptr, nullptr}};
    // Builds a table of its own and stores it as a field, which leaves the caller's table on top
    // again.
    luaL_newlib(L, functions);
    lua_setfield(L, -2, "map");
}

}  // namespace quorle
