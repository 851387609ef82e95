/*
 * Keeps Lua functions for a fixed set of client events and calls them when one happens. api_on
 * puts the function in the Lua registry and a record of it in state.event_handlers; the lua_ entry
 * points describe the event in an EventCall, and run_handlers passes that to call_handler inside a
 * protected call. The first handler that returns true ends the run, and only lua_typed_line hands
 * that result on to its caller.
 */
#include "lua/lua_events.h"

#include <cstring>
#include <lua.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/client.h"
#include "lua/lua_markup.h"
#include "lua/lua_state.h"
#include "session/session_record.h"

namespace quorle {

namespace {

// Names are compared exactly, case included. The error text in api_on repeats this list, so a new
// event has to be added in both places.
constexpr const char* EVENTS[] = {"connected", "disconnected", "prompt",
                                  "switched",  "typed",        "room"};

int api_on(lua_State* L) {
    LuaState& state = lua_state_of(L);
    const char* event = luaL_checkstring(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    bool known = false;
    for (const char* name : EVENTS)
        known = known || std::strcmp(name, event) == 0;
    if (!known)
        return luaL_error(
            L, "no event '%s': connected, disconnected, prompt, switched, typed or room", event);
    lua_pushvalue(L, 2);
    // luaL_ref pops the copy and holds the function in the registry, which keeps it from being
    // collected while the handler record refers to it by number.
    const int function = luaL_ref(L, LUA_REGISTRYINDEX);
    LuaTrigger handler;
    handler.id = state.next_id++;
    handler.pattern = event;
    handler.function = function;
    state.event_handlers.push_back(std::move(handler));
    lua_pushinteger(L, state.event_handlers.back().id);
    return 1;
}

// What a protected call pushes for a handler: its function, then the line (or nil) when the
// event is a typed line or a prompt, the session's name (or nil), and whether a typed line is
// secret.
struct EventCall {
    int function;
    bool typed;
    bool prompt;
    std::string_view line;
    bool secret;
    const char* session;
    bool consumed = false;
};

int call_handler(lua_State* L) {
    auto& call = *static_cast<EventCall*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, call.function);
    // Starts at 1 for the session's name, which is pushed in each case. A typed line ends with 3
    // arguments, a prompt with 2, other events with 1.
    int nargs = 1;
    if (call.typed || call.prompt) {
        if (call.secret)
            lua_pushnil(L);
        else
            lua_pushlstring(L, call.line.data(), call.line.size());
        ++nargs;
    }
    if (call.session)
        lua_pushstring(L, call.session);
    else
        lua_pushnil(L);
    if (call.typed) {
        lua_pushboolean(L, call.secret);
        ++nargs;
    }
    lua_call(L, nargs, 1);
    // Results other than nil and false count as true. If the handler raises an error this line is
    // not reached, consumed stays false and the next handler gets its turn.
    call.consumed = lua_toboolean(L, -1);
    return 0;
}

// Runs the handlers of `event`; true when one of them returned true.
bool run_handlers(Client& client, const char* event, EventCall call, Session* session) {
    LuaState* state = client.lua.get();
    if (!state || !state->L || state->event_handlers.empty()) return false;
    // Works on a copy of the ids and functions, because a handler may add or remove handlers while
    // the loop runs. Ones added meanwhile wait for the next event; ones removed are caught by
    // live_handler below.
    std::vector<std::pair<std::int64_t, int>> due;
    for (const LuaTrigger& h : state->event_handlers)
        if (!h.removed && h.pattern == event) due.emplace_back(h.id, h.function);
    const std::string name = session ? session->name : std::string();
    call.session = session ? name.c_str() : nullptr;
    for (const auto& [id, function] : due) {
        if (!live_handler(state->event_handlers, id)) continue;
        // Events can nest when a handler causes another one, so the session of the outer run is
        // put back afterwards.
        Session* outer = state->session;
        state->session = session && !session->closed ? session : nullptr;
        call.function = function;
        lua_pushcfunction(state->L, call_handler);
        lua_pushlightuserdata(state->L, &call);
        lua_protected_call(*state, 1, 0, std::string("EVENT ") + event + " " + std::to_string(id));
        state->session = outer;
        if (call.consumed) return true;
    }
    return false;
}

}  // namespace

void lua_register_event_api(lua_State* L) {
    lua_pushcfunction(L, api_on);
    lua_setfield(L, -2, "on");
}

void lua_session_event(Client& client, const char* event, Session* session) {
    run_handlers(client, event, EventCall{-1, false, false, {}, false, nullptr}, session);
}

void lua_prompt_event(Client& client, Session* session, std::string_view text) {
    const LuaState* state = client.lua.get();
    // Leaves early to spare the work of stripping colours when nobody listens.
    if (!state || state->event_handlers.empty()) return;
    std::string plain;
    std::vector<std::size_t> places;
    strip_colours(text, plain, places);
    run_handlers(client, "prompt", EventCall{-1, false, true, plain, false, nullptr}, session);
}

void lua_note_active_session(Client& client) {
    LuaState* state = client.lua.get();
    if (!state || state->last_active == client.active_session) return;
    // Set before the handlers run: if one of them leads back here with the same active session,
    // the check above stops a second round.
    state->last_active = client.active_session;
    run_handlers(client, "switched", EventCall{-1, false, false, {}, false, nullptr},
                 client.active_session);
}

bool lua_typed_line(Client& client, std::string_view line, Session* session, bool secret) {
    // The handler never sees a secret's text: not even a copy is made for it.
    const std::string_view shown = secret ? std::string_view() : line;
    return run_handlers(client, "typed", EventCall{-1, true, false, shown, secret, nullptr},
                        session);
}

}  // namespace quorle
