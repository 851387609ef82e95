// The `quorle` table: sending, running, showing, the variables bridge, and the line objects
// that trigger functions get. Triggers, timers and tasks are in lua/lua_triggers.cpp.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <lua.hpp>
#include <optional>
#include <string>

#include "app/status_line.h"
#include "base/client.h"
#include "base/screen.h"
#include "capture/capture.h"
#include "interp/data_text.h"
#include "interp/parser.h"
#include "interp/variables.h"
#include "lua/lua_events.h"
#include "lua/lua_gmcp.h"
#include "lua/lua_map.h"
#include "lua/lua_markup.h"
#include "lua/lua_state.h"
#include "lua/lua_store.h"
#include "lua/lua_triggers.h"
#include "session/session.h"
#include "triggers/highlights.h"
#include "triggers/lists.h"

namespace quorle {

namespace {

constexpr char LINE_TYPE[] = "quorle.line";

std::string_view arg_text(lua_State* L, int index) {
    std::size_t size = 0;
    const char* text = luaL_checklstring(L, index, &size);
    return {text, size};
}

int api_send(lua_State* L) {
    LuaState& state = lua_state_of(L);
    if (state.closing) return 0;
    const std::string_view text = arg_text(L, 1);
    Session* session = lua_session_arg(L, 2);
    // As typed, without aliases: the text goes out as one line, whatever it holds.
    send_command_line(state.client, as_data(text), "", session);
    return 0;
}

int api_run(lua_State* L) {
    LuaState& state = lua_state_of(L);
    if (state.closing) return 0;
    // The argument stays on the stack, so its text stays put while the line runs.
    const std::string_view line = arg_text(L, 1);
    Session* session = lua_session_arg(L, 2);
    run_input_line(state.client, line, session);
    // At the nesting bound (or a stopped run) every level gives up, Lua ones too.
    if (state.client.interp.nesting_aborted)
        return luaL_error(L, "stopped: the command run was given up");
    return 0;
}

int api_echo(lua_State* L) {
    LuaState& state = lua_state_of(L);
    if (state.closing) return 0;
    print_line(state.client, render_markup(arg_text(L, 1)), nullptr);
    return 0;
}

// quorle.capture(buffer [, keep]): the line a trigger fired on goes to a capture buffer; kept in
// the output area unless keep is false. True when there was a line to take.
int api_capture(lua_State* L) {
    LuaState& state = lua_state_of(L);
    const bool keep = lua_isnoneornil(L, 2) || lua_toboolean(L, 2);
    lua_pushboolean(L, !state.closing && request_capture(state.client, arg_text(L, 1), keep));
    return 1;
}

// print as Lua has it, but to the client's screen: standard output belongs to the screen code.
int api_print(lua_State* L) {
    LuaState& state = lua_state_of(L);
    if (state.closing) return 0;
    const int n = lua_gettop(L);
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    for (int i = 1; i <= n; ++i) {
        if (i > 1) luaL_addchar(&buffer, '\t');
        luaL_tolstring(L, i, nullptr);
        luaL_addvalue(&buffer);
    }
    luaL_pushresult(&buffer);
    print_line(state.client, arg_text(L, -1), nullptr);
    return 0;
}

// The text as plain_line gives it, built on the Lua stack.
void push_plain(lua_State* L, std::string_view text) {
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    bool inside = false;
    for (char c : text) {
        if (c == DATA_OPEN) {
            inside = true;
        } else if (c == DATA_CLOSE) {
            inside = false;
        } else {
            luaL_addchar(&buffer, inside && (c == '\n' || c == '\r') ? ' ' : c);
        }
    }
    luaL_pushresult(&buffer);
}

// var(name) reads $name of the session; var(name, value) sets it, var(name, nil) removes it.
int api_var(lua_State* L) {
    LuaState& state = lua_state_of(L);
    const std::string_view name = arg_text(L, 1);
    Session* session =
        state.session && !state.session->closed ? state.session : state.client.active_session;
    TriggerList& list = triggers_of(state.client, session).variables;
    if (lua_gettop(L) < 2) {
        const int found = list_find_exact(list, name);
        if (found < 0) {
            lua_pushnil(L);
            return 1;
        }
        push_plain(L, list.entries[static_cast<std::size_t>(found)].right);
        return 1;
    }
    if (lua_isnil(L, 2)) {
        if (state.closing) return 0;
        list_delete(list, list_find_exact(list, name));
        return 0;
    }
    std::size_t size = 0;
    const char* value = luaL_tolstring(L, 2, &size);
    if (state.closing) return 0;
    // What Lua stores is data to the command language, never read as its code.
    set_variable(state.client, session, name, as_data(std::string_view(value, size)));
    // The status line may show it.
    status_refresh(state.client);
    return 0;
}

int vars_index(lua_State* L) {
    lua_settop(L, 2);
    lua_remove(L, 1);
    return api_var(L);
}

int vars_newindex(lua_State* L) {
    lua_settop(L, 3);
    lua_remove(L, 1);
    return api_var(L);
}

// bind(key, fn): the key runs fn, through a binding that calls quorle.keys[key], so that #bind
// lists it and #unbind removes it as any other.
int api_bind(lua_State* L) {
    LuaState& state = lua_state_of(L);
    std::size_t size = 0;
    const char* key = luaL_checklstring(L, 1, &size);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    char lower[32];
    luaL_argcheck(L, size > 0 && size < sizeof lower, 1, "not a key name");
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(key[i]);
        luaL_argcheck(L, std::isalnum(c) || std::strchr("-+*/.", c), 1, "not a key name");
        lower[i] = static_cast<char>(std::tolower(c));
    }
    lower[size] = '\0';
    lua_getglobal(L, "quorle");
    luaL_checktype(L, -1, LUA_TTABLE);
    if (lua_getfield(L, -1, "keys") != LUA_TTABLE) return luaL_error(L, "quorle.keys is gone");
    lua_pushvalue(L, 2);
    lua_setfield(L, -2, lower);
    if (state.closing) return 0;
    const char c = state.client.switches.command_char;
    const std::string line =
        std::string(1, c) + "bind {" + lower + "} {" + c + "lua {quorle.keys['" + lower + "']()}}";
    run_input_line(state.client, line, state.session);
    return 0;
}

void push_vars_table(lua_State* L) {
    lua_newtable(L);
    lua_newtable(L);
    lua_pushcfunction(L, vars_index);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, vars_newindex);
    lua_setfield(L, -2, "__newindex");
    lua_setmetatable(L, -2);
}

// A line object: the line while it is live (its serial must still be), and what it held when
// the object was made, for reading after: the text, the coloured text (when it differs), the
// session's name and the captures, in the object itself. A function pays for no table or
// string it does not read; the captures' table is made when first read and kept as the
// object's user value.
struct LineHandle {
    LuaLine* line;
    std::uint64_t serial;
    std::uint32_t text_size;
    std::uint32_t raw_size;
    bool raw_is_text;
    bool has_session;
    std::uint32_t session_size;
    std::array<std::uint32_t, LUA_CAPTURES> capture_size;
    std::array<std::uint32_t, LUA_CAPTURES> capture_at;  // from bytes(): in the text, or after it
    // text, raw (unless raw_is_text), the session's name, the captures not read from the text

    const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
    std::string_view capture(std::size_t i) const {
        return {bytes() + capture_at[i], capture_size[i]};
    }
    std::string_view text() const { return {bytes(), text_size}; }
    std::string_view raw() const {
        return raw_is_text ? text() : std::string_view(bytes() + text_size, raw_size);
    }
    std::string_view session() const {
        return {bytes() + text_size + (raw_is_text ? 0 : raw_size), session_size};
    }
};

LineHandle* handle_of(lua_State* L) {
    return static_cast<LineHandle*>(luaL_checkudata(L, 1, LINE_TYPE));
}

LuaLine* live_line_of(lua_State* L, const LineHandle& handle) {
    for (LuaLine* line : lua_state_of(L).lines)
        if (line == handle.line && line->serial == handle.serial) return line;
    return nullptr;
}

LuaLine& live_line(lua_State* L) {
    LuaLine* line = live_line_of(L, *handle_of(L));
    if (!line) luaL_error(L, "the line is gone: change it only in the function it was given to");
    return *line;
}

int line_gag(lua_State* L) {
    live_line(L).gagged = true;
    return 0;
}

int line_replace(lua_State* L) {
    LuaLine& line = live_line(L);
    std::string text(arg_text(L, 2));
    strip_data_marks_in_place(text);
    *line.raw = std::move(text);
    line.refresh();
    return 0;
}

// colour(from, to, colours): from and to count bytes of the text without colours, from 1, as
// string.sub does; colours as #highlight takes them ("light red,bold").
int line_colour(lua_State* L) {
    LuaLine& line = live_line(L);
    const lua_Integer size = static_cast<lua_Integer>(line.text.size());
    lua_Integer from = luaL_checkinteger(L, 2);
    lua_Integer to = luaL_checkinteger(L, 3);
    const std::string_view colours = arg_text(L, 4);
    if (!valid_colour_list(colours)) return luaL_error(L, "unknown colour '%s'", colours.data());
    if (from < 0) from += size + 1;
    if (to < 0) to += size + 1;
    from = std::max<lua_Integer>(from, 1);
    to = std::min(to, size);
    if (from > to) return 0;
    const std::size_t start = line.raw_position(static_cast<std::size_t>(from - 1));
    const std::size_t end = line.raw_position(static_cast<std::size_t>(to - 1)) + 1;
    std::string wrapped;
    build_highlight(std::string_view(*line.raw).substr(start, end - start), wrapped, colours);
    line.raw->replace(start, end - start, wrapped);
    line.refresh();
    return 0;
}

int push_text(lua_State* L, std::string_view text) {
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

// A captures' table holds only the captures that are set; its metatable (shared by all) gives
// "" for the others, counts 9 and lists 0 to 9 first, so that it reads as if all ten were
// there. Most captures are unset, and a table of two is made far quicker than one of ten.
constexpr lua_Integer CAPTURE_COUNT = static_cast<lua_Integer>(LUA_CAPTURES);

int captures_index(lua_State* L) {
    int integer = 0;
    const lua_Integer i = lua_type(L, 2) == LUA_TNUMBER ? lua_tointegerx(L, 2, &integer) : -1;
    if (integer && i >= 0 && i < CAPTURE_COUNT)
        lua_pushliteral(L, "");
    else
        lua_pushnil(L);
    return 1;
}

int captures_length(lua_State* L) {
    lua_pushinteger(
        L, std::max<lua_Integer>(CAPTURE_COUNT - 1, static_cast<lua_Integer>(lua_rawlen(L, 1))));
    return 1;
}

bool is_capture_key(lua_State* L, int index) {
    int integer = 0;
    const lua_Integer i = lua_tointegerx(L, index, &integer);
    return lua_type(L, index) == LUA_TNUMBER && integer && i >= 0 && i < CAPTURE_COUNT;
}

// The iterator of pairs: 0 to 9, then whatever else a script stored in the table.
int captures_next(lua_State* L) {
    lua_settop(L, 2);
    if (lua_isnil(L, 2) || (is_capture_key(L, 2) && lua_tointeger(L, 2) + 1 < CAPTURE_COUNT)) {
        const lua_Integer next = lua_isnil(L, 2) ? 0 : lua_tointeger(L, 2) + 1;
        lua_pushinteger(L, next);
        lua_geti(L, 1, next);
        return 2;
    }
    if (is_capture_key(L, 2)) {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
    while (lua_next(L, 1)) {
        if (!is_capture_key(L, -2)) return 2;
        lua_pop(L, 1);
    }
    lua_pushnil(L);
    return 1;
}

int captures_pairs(lua_State* L) {
    lua_pushcfunction(L, captures_next);
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    return 3;
}

int push_captures(lua_State* L, const LineHandle& handle) {
    if (lua_getiuservalue(L, 1, 1) == LUA_TTABLE) return 1;
    lua_pop(L, 1);
    int highest = 0;
    for (std::size_t i = 1; i < LUA_CAPTURES; ++i)
        if (handle.capture_size[i] != 0) highest = static_cast<int>(i);
    lua_createtable(L, highest, handle.capture_size[0] != 0 ? 1 : 0);
    for (std::size_t i = 0; i < LUA_CAPTURES; ++i) {
        if (handle.capture_size[i] == 0) continue;
        const std::string_view capture = handle.capture(i);
        lua_pushlstring(L, capture.data(), capture.size());
        lua_rawseti(L, -2, static_cast<lua_Integer>(i));
    }
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_setiuservalue(L, 1, 1);
    return 1;
}

// The metatable is upvalue 1, as the function may be reached through debug.getmetatable and
// handed anything; upvalue 2 is the captures' tables' metatable.
int line_index(lua_State* L) {
    if (!lua_getmetatable(L, 1) || !lua_rawequal(L, -1, lua_upvalueindex(1)))
        return luaL_typeerror(L, 1, LINE_TYPE);
    lua_pop(L, 1);
    const auto& handle = *static_cast<const LineHandle*>(lua_touserdata(L, 1));
    std::size_t size = 0;
    const char* key = luaL_checklstring(L, 2, &size);
    const std::string_view name(key, size);
    if (name == "captures") return push_captures(L, handle);
    // text and raw follow changes while the line is live.
    if (name == "text" || name == "raw") {
        const LuaLine* line = live_line_of(L, handle);
        if (name == "text") return push_text(L, line ? line->text : handle.text());
        return push_text(L, line ? *line->raw : handle.raw());
    }
    if (name == "session") {
        if (!handle.has_session) return lua_pushnil(L), 1;
        return push_text(L, handle.session());
    }
    static const luaL_Reg methods[] = {{"gag", line_gag},
                                       {"replace", line_replace},
                                       {"colour", line_colour},
                                       {"color", line_colour},
                                       {nullptr, nullptr}};
    for (const luaL_Reg* m = methods; m->name; ++m) {
        if (name == m->name) {
            lua_pushcfunction(L, m->func);
            return 1;
        }
    }
    lua_pushnil(L);
    return 1;
}

int register_line_type(lua_State* L) {
    luaL_newmetatable(L, LINE_TYPE);
    lua_pushvalue(L, -1);
    static const luaL_Reg captures_meta[] = {{"__index", captures_index},
                                             {"__len", captures_length},
                                             {"__pairs", captures_pairs},
                                             {nullptr, nullptr}};
    luaL_newlib(L, captures_meta);
    lua_pushcclosure(L, line_index, 2);
    lua_setfield(L, -2, "__index");
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

// Bytes of a capture without the data marks the command language's text may hold, in one pass
// (captures are short).
std::size_t copy_without_marks(std::string_view from, char* to) {
    std::size_t n = 0;
    for (const char c : from) {
        to[n] = c;
        n += is_data_mark(c) ? 0 : 1;
    }
    return n;
}

// The standard libraries, less what would take the terminal from the client: reading the
// keyboard, writing to the screen behind its back, ending the process, running shells that
// share the terminal, and changing the hook that bounds every run.
constexpr char SAFE_LIBRARIES[] = R"lua(
local lines = io.lines
io.lines = function(name, ...)
  if name == nil then error("io.lines needs a file name: the keyboard belongs to the client", 2) end
  return lines(name, ...)
end
io.read, io.write, io.input, io.output, io.popen = nil, nil, nil, nil, nil
io.stdin, io.stdout, io.stderr = nil, nil, nil
os.exit, os.execute = nil, nil
debug.sethook, debug.debug = nil, nil
)lua";

}  // namespace

void LuaLine::refresh() {
    raw_at_.clear();
    coloured = raw->find('\x1b') != std::string::npos;
    if (!coloured) {
        text = *raw;
        return;
    }
    strip_colour_codes(*raw, plain);
    text = plain;
}

std::size_t LuaLine::raw_position(std::size_t i) {
    if (!coloured) return i;
    if (raw_at_.empty()) {
        std::string same_text;
        strip_colours(*raw, same_text, raw_at_);
    }
    return raw_at_[i];
}

Session* lua_session_arg(lua_State* L, int index) {
    LuaState& state = lua_state_of(L);
    if (lua_isnoneornil(L, index)) {
        if (state.session && !state.session->closed) return state.session;
        return state.client.active_session;
    }
    const char* name = luaL_checkstring(L, index);
    Session* session = find_session(state.client, name);
    if (!session) luaL_error(L, "no session named '%s'", name);
    return session;
}

namespace {

// Where a capture stands in the text, when it is a piece of it (as a match makes them) and the
// text holds no data marks: the object then keeps no copy of it.
std::optional<std::size_t> place_in(std::string_view text, bool clean, std::string_view capture) {
    const auto start = reinterpret_cast<std::uintptr_t>(text.data());
    const auto at = reinterpret_cast<std::uintptr_t>(capture.data());
    if (!clean || capture.empty() || at < start || at + capture.size() > start + text.size())
        return std::nullopt;
    return at - start;
}

}  // namespace

void lua_push_line(LuaState& state, LuaLine& line, const LuaCaptures& captures) {
    lua_State* L = state.L;
    const bool raw_is_text = !line.coloured;
    const std::string_view session = line.session ? line.session->name : std::string_view();
    // Two quick searches: find_first_of would look for both marks byte by byte.
    const bool clean = line.text.find(DATA_OPEN) == std::string_view::npos &&
                       line.text.find(DATA_CLOSE) == std::string_view::npos;
    std::size_t size = sizeof(LineHandle) + line.text.size() + session.size();
    if (!raw_is_text) size += line.raw->size();
    for (std::string_view capture : captures)
        if (!place_in(line.text, clean, capture)) size += capture.size();
    auto* handle = static_cast<LineHandle*>(lua_newuserdatauv(L, size, 1));
    handle->line = &line;
    handle->serial = line.serial;
    handle->text_size = static_cast<std::uint32_t>(line.text.size());
    handle->raw_size = static_cast<std::uint32_t>(line.raw->size());
    handle->raw_is_text = raw_is_text;
    handle->has_session = line.session != nullptr;
    handle->session_size = static_cast<std::uint32_t>(session.size());
    char* const bytes = reinterpret_cast<char*>(handle + 1);
    char* at = bytes;
    auto put = [&at](std::string_view text) {
        if (text.empty()) return;
        std::memcpy(at, text.data(), text.size());
        at += text.size();
    };
    put(line.text);
    if (!raw_is_text) put(*line.raw);
    put(session);
    for (std::size_t i = 0; i < LUA_CAPTURES; ++i) {
        const std::optional<std::size_t> place = place_in(line.text, clean, captures[i]);
        const std::size_t n = place ? captures[i].size() : copy_without_marks(captures[i], at);
        handle->capture_size[i] = static_cast<std::uint32_t>(n);
        handle->capture_at[i] = static_cast<std::uint32_t>(place ? *place : at - bytes);
        if (!place) at += n;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, state.line_metatable);
    lua_setmetatable(L, -2);
}

void lua_open_api(LuaState& state) {
    lua_State* L = state.L;
    luaL_openlibs(L);
    if (luaL_dostring(L, SAFE_LIBRARIES) != LUA_OK) lua_error(L);
    lua_pushcfunction(L, api_print);
    lua_setglobal(L, "print");
    state.line_metatable = register_line_type(L);

    static const luaL_Reg functions[] = {{"send", api_send}, {"run", api_run},
                                         {"echo", api_echo}, {"var", api_var},
                                         {"bind", api_bind}, {nullptr, nullptr}};
    luaL_newlib(L, functions);
    lua_pushcfunction(L, api_capture);
    lua_setfield(L, -2, "capture");
    push_vars_table(L);
    lua_setfield(L, -2, "vars");
    lua_newtable(L);
    lua_setfield(L, -2, "keys");
    lua_register_trigger_api(L);
    lua_register_gmcp_api(L);
    lua_register_event_api(L);
    lua_register_store_api(L);
    lua_register_map_api(L);
    lua_setglobal(L, "quorle");
    lua_push_gmcp_root(L);
    lua_setglobal(L, "gmcp");
}

}  // namespace quorle
