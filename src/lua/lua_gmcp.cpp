/*
 * Carries game data between a session's store and Lua. Scripts read it through proxies that build
 * up a dotted path step by step, or with api_gmcp, which copies a whole value; api_send_gmcp goes
 * the other way and turns a Lua value into JSON for a GMCP frame. lua_gmcp_received runs the
 * handlers whose prefix fits an arriving package, with state->session set to its session for the
 * length of each call. lua_push_tree and lua_to_tree do the conversion in the two directions.
 */
#include "lua/lua_gmcp.h"

#include <algorithm>
#include <lua.hpp>
#include <string>

#include "base/client.h"
#include "lua/lua_state.h"
#include "oob/oob_protocol.h"
#include "session/connection.h"
#include "session/session.h"
#include "telnet/telnet.h"

namespace quorle {

namespace {

// Registry name of the proxies' metatable. lua_register_gmcp_api creates it, and that has to
// happen before a proxy is indexed.
constexpr char PROXY_TYPE[] = "quorle.gamedata";

}  // namespace

void lua_push_tree(lua_State* L, const OobTree& value) {
    // Each level keeps at most a table and a key on the stack while its child is pushed, and asks
    // for room again on entry. A failure raises a Lua error, so callers should be running under a
    // protected call.
    luaL_checkstack(L, 4, "game data too deep");
    switch (value.type()) {
        case OobTree::value_t::object:
            lua_createtable(L, 0, static_cast<int>(value.size()));
            for (auto it = value.begin(); it != value.end(); ++it) {
                lua_pushlstring(L, it.key().data(), it.key().size());
                lua_push_tree(L, it.value());
                lua_rawset(L, -3);
            }
            break;
        case OobTree::value_t::array: {
            lua_createtable(L, static_cast<int>(value.size()), 0);
            // The index moves on for null items too: [1,null,3] gives a table with 1 at index 1,
            // nothing at 2 and 3 at index 3. A null member of an object is likewise absent from
            // its table.
            lua_Integer i = 1;
            for (const OobTree& item : value) {
                lua_push_tree(L, item);
                lua_rawseti(L, -2, i++);
            }
            break;
        }
        case OobTree::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            lua_pushlstring(L, text.data(), text.size());
            break;
        }
        case OobTree::value_t::boolean:
            lua_pushboolean(L, value.get<bool>());
            break;
        case OobTree::value_t::number_integer:
            lua_pushinteger(L, static_cast<lua_Integer>(value.get<std::int64_t>()));
            break;
        case OobTree::value_t::number_unsigned:
            lua_pushinteger(L, static_cast<lua_Integer>(value.get<std::uint64_t>()));
            break;
        case OobTree::value_t::number_float:
            lua_pushnumber(L, value.get<double>());
            break;
        default:
            lua_pushnil(L);
    }
}

bool lua_to_tree(lua_State* L, int index, OobTree& out, int depth) {
    // Made absolute first, because the keys and values pushed below would shift a relative index.
    index = lua_absindex(L, index);
    switch (lua_type(L, index)) {
        case LUA_TNIL:
            out = nullptr;
            return true;
        case LUA_TBOOLEAN:
            out = lua_toboolean(L, index) != 0;
            return true;
        case LUA_TNUMBER:
            // Keeps Lua's two kinds of number apart: 3 stays an integer in the tree and 3.0 a
            // floating-point number.
            if (lua_isinteger(L, index))
                out = static_cast<std::int64_t>(lua_tointeger(L, index));
            else
                out = lua_tonumber(L, index);
            return true;
        case LUA_TSTRING: {
            std::size_t size = 0;
            const char* text = lua_tolstring(L, index, &size);
            out = std::string(text, size);
            return true;
        }
        case LUA_TTABLE:
            break;
        default:
            return false;
    }
    // Bounds the recursion, so a table that contains itself is refused instead of being followed
    // without end. Plain values are still accepted at the deepest level, since they have returned
    // above.
    if (depth >= OOB_MAX_DEPTH) return false;
    const lua_Integer length = static_cast<lua_Integer>(lua_rawlen(L, index));
    // First pass: counts the keys and looks for one that is no integer. {10, 20} has 2 keys and
    // length 2, so it is an array. {10, 20, x = 1} has 3 keys and length 2, so it is treated as an
    // object and then refused for its integer keys. An empty table becomes an object.
    bool array = true;
    lua_Integer keys = 0;
    lua_pushnil(L);
    while (lua_next(L, index)) {
        lua_pop(L, 1);
        ++keys;
        if (!lua_isinteger(L, -1)) array = false;
    }
    array = array && keys == length && length > 0;
    out = array ? OobTree::array() : OobTree::object();
    if (array) {
        for (lua_Integer i = 1; i <= length; ++i) {
            lua_rawgeti(L, index, i);
            OobTree item;
            const bool ok = lua_to_tree(L, -1, item, depth + 1);
            lua_pop(L, 1);
            if (!ok) return false;
            out.push_back(std::move(item));
        }
        return true;
    }
    lua_pushnil(L);
    while (lua_next(L, index)) {
        // Numbers as keys are refused rather than converted: lua_tostring on such a key would
        // change it in place and upset lua_next. Key and value are both popped before leaving, so
        // the caller finds its stack as it was.
        if (lua_type(L, -2) != LUA_TSTRING) {
            lua_pop(L, 2);
            return false;
        }
        OobTree item;
        if (!lua_to_tree(L, -1, item, depth + 1)) {
            lua_pop(L, 2);
            return false;
        }
        out[lua_tostring(L, -2)] = std::move(item);
        // Pops the value and leaves the key for lua_next.
        lua_pop(L, 1);
    }
    return true;
}

namespace {

// The store of the session named at `session_index`, or (at 0) of the session the code runs for.
const OobStore* store_for(lua_State* L, int session_index) {
    // For 0, the index just above the top is passed: no argument lies there, so the lookup falls
    // back to the session the code runs for.
    Session* session = lua_session_arg(L, session_index == 0 ? lua_gettop(L) + 1 : session_index);
    return session && session->oob.store ? session->oob.store.get() : nullptr;
}

// True when some package of the store lies below `path` ("Char" for "Char.Vitals").
bool has_packages_below(const OobStore& store, std::string path) {
    std::transform(path.begin(), path.end(), path.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The dot makes the search respect whole steps. "Char" becomes "char.", and the first key not
    // below that is "char.vitals" if it is stored, while "charset" does not match. This relies on
    // the store keeping its keys in lower case and sorted.
    path += '.';
    const auto it = store.packages.lower_bound(path);
    return it != store.packages.end() && it->first.compare(0, path.size(), path) == 0;
}

int push_path(lua_State* L, const std::string& path, int session_index);

// gmcp.Char.Vitals.hp: every step is a proxy of its dotted path until it reaches a value that
// is no table; read at the moment of indexing, for the session the code runs for.
int proxy_index(lua_State* L) {
    const char* key = luaL_checkstring(L, 2);
    lua_getiuservalue(L, 1, 1);
    std::string path = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    // The root proxy has an empty path, so its first step gets no dot: "" and "Char" give "Char",
    // then "Vitals" gives "Char.Vitals".
    if (!path.empty()) path += '.';
    path += key;
    return push_path(L, path, 0);
}

// The proxy holds its path and no pointer into the store. A script can therefore keep one across
// messages: indexing it looks the path up afresh.
void push_proxy(lua_State* L, const std::string& path) {
    lua_newuserdatauv(L, 0, 1);
    lua_pushlstring(L, path.data(), path.size());
    lua_setiuservalue(L, -2, 1);
    luaL_setmetatable(L, PROXY_TYPE);
}

int push_path(lua_State* L, const std::string& path, int session_index) {
    const OobStore* store = store_for(L, session_index);
    const OobTree* value = store ? oob_find(*store, path) : nullptr;
    if (value && (value->is_object() || value->is_array())) {
        push_proxy(L, path);
    } else if (value) {
        // Objects and arrays were dealt with above, so this pushes a plain value, or nil for a
        // stored null.
        lua_push_tree(L, *value);
    } else if (store && has_packages_below(*store, path)) {
        // Nothing is stored at the path itself, but a longer package name goes through it. Without
        // this case gmcp.Char would be nil when only Char.Vitals has arrived, and the next step
        // would raise an error.
        push_proxy(L, path);
    } else {
        lua_pushnil(L);
    }
    return 1;
}

// quorle.gmcp(path [, session]): a copy of the value there, tables and all; nil when none.
int api_gmcp(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    const OobStore* store = store_for(L, 2);
    const OobTree* value = store ? oob_find(*store, path) : nullptr;
    if (!value) {
        lua_pushnil(L);
        return 1;
    }
    lua_push_tree(L, *value);
    return 1;
}

// quorle.send_gmcp(package [, value [, session]]): the value as JSON, or a string that is JSON.
int api_send_gmcp(lua_State* L) {
    LuaState& state = lua_state_of(L);
    std::size_t size = 0;
    const char* package = luaL_checklstring(L, 1, &size);
    Session* session = lua_session_arg(L, 3);
    if (!session) return luaL_error(L, "no session to send to");
    // Checked before the value is converted, so the script hears that GMCP is off rather than of a
    // fault in its value.
    if (session->link.telnet.him[telopt::GMCP].state != OptionQ::Yes)
        return luaL_error(L, "GMCP is not on for session '%s'", session->name.c_str());
    bool ok = true;
    std::string frame;
    // The JSON library reports failures by exceptions, which must not pass through Lua's C frames.
    // They become ok = false here, and the Lua error is raised after the block.
    try {
        std::string json;
        if (lua_type(L, 2) == LUA_TSTRING) {
            // A string goes out as it stands, so a script that wants to send a JSON string has to
            // write the quotes itself. A missing value leaves json empty, while an explicit nil is
            // converted and sent as null.
            json = lua_tostring(L, 2);
        } else if (!lua_isnone(L, 2)) {
            OobTree tree;
            ok = lua_to_tree(L, 2, tree, 0);
            // With replace, bytes that are not valid UTF-8 become the replacement character; the
            // default would throw.
            if (ok) json = tree.dump(-1, ' ', false, OobTree::error_handler_t::replace);
        }
        if (ok) frame = gmcp_frame(std::string_view(package, size), json);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) return luaL_error(L, "that value cannot be sent as JSON");
    // While the state is closing, the call succeeds without sending.
    if (!state.closing) send_to_mud(state.client, frame, session);
    return 0;
}

int api_on_gmcp(lua_State* L) {
    LuaState& state = lua_state_of(L);
    const char* prefix = luaL_checkstring(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushvalue(L, 2);
    const int function = luaL_ref(L, LUA_REGISTRYINDEX);
    LuaTrigger handler;
    handler.id = state.next_id++;
    handler.pattern = prefix;
    // Stored in lower case because lua_gmcp_received lowers the package name before comparing,
    // which makes the match ignore case.
    std::transform(handler.pattern.begin(), handler.pattern.end(), handler.pattern.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    handler.function = function;
    state.gmcp_handlers.push_back(std::move(handler));
    lua_pushinteger(L, state.gmcp_handlers.back().id);
    return 1;
}

// A package is below a prefix when it is the prefix or starts with it and a dot.
bool package_below(const std::string& package, const std::string& prefix) {
    if (prefix.empty()) return true;
    // A package shorter than the prefix already fails here, so the index below stays within the
    // string. "char" takes "char" and "char.vitals" but not "charset".
    if (package.compare(0, prefix.size(), prefix) != 0) return false;
    return package.size() == prefix.size() || package[prefix.size()] == '.';
}

// Points at data owned by lua_gmcp_received, so it is valid for the length of one call.
struct HandlerCall {
    int function;
    const std::string* package;
    const OobTree* value;
};

int call_handler(lua_State* L) {
    const auto& call = *static_cast<const HandlerCall*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, call.function);
    lua_pushlstring(L, call.package->data(), call.package->size());
    // The tree is converted here, inside the protected call, because lua_push_tree can raise an
    // error.
    if (call.value)
        lua_push_tree(L, *call.value);
    else
        lua_pushnil(L);
    lua_call(L, 2, 0);
    return 0;
}

}  // namespace

void lua_register_gmcp_api(lua_State* L) {
    static const luaL_Reg functions[] = {{"gmcp", api_gmcp},
                                         {"send_gmcp", api_send_gmcp},
                                         {"on_gmcp", api_on_gmcp},
                                         {nullptr, nullptr}};
    luaL_setfuncs(L, functions, 0);
    // The metatable has __index but no __newindex, so assigning to a field of a proxy raises an
    // error in Lua.
    luaL_newmetatable(L, PROXY_TYPE);
    lua_pushcfunction(L, proxy_index);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
}

void lua_push_gmcp_root(lua_State* L) {
    push_proxy(L, "");
}

void lua_gmcp_received(Client& client, Session* session, const std::string& package) {
    LuaState* state = client.lua.get();
    if (!state || !state->L || state->gmcp_handlers.empty() || !session) return;
    std::string lower = package;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Taken as a copy because handlers may register or remove others while they run; live_handler
    // then skips those removed since.
    std::vector<std::pair<std::int64_t, int>> due;
    for (const LuaTrigger& h : state->gmcp_handlers)
        if (!h.removed && package_below(lower, h.pattern)) due.emplace_back(h.id, h.function);
    for (const auto& [id, function] : due) {
        // An earlier handler may have closed the session, and the remaining ones are then not
        // called.
        if (session->closed) return;
        if (!live_handler(state->gmcp_handlers, id)) continue;
        // Looked up again for each handler: a pointer kept from before the previous one ran could
        // refer to a value replaced since.
        const OobTree* value =
            session->oob.store ? oob_find(*session->oob.store, package) : nullptr;
        Session* outer = state->session;
        state->session = session;
        HandlerCall call{function, &package, value};
        lua_pushcfunction(state->L, call_handler);
        lua_pushlightuserdata(state->L, &call);
        lua_protected_call(*state, 1, 0, "GMCP HANDLER " + std::to_string(id));
        state->session = outer;
    }
}

}  // namespace quorle
