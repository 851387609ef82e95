#include "lua/lua_state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <lua.hpp>

#include "base/client.h"
#include "base/screen.h"
#include "interp/parser.h"

namespace quorle {

namespace {

// The hook runs every this many instructions.
constexpr int HOOK_STEP = 1000;
// Lines of traceback an error message shows.
constexpr int TRACEBACK_LINES = 4;

void release(LuaBlocks& blocks, void* block, std::size_t size) {
    if (!block) return;
    if (size <= LuaBlocks::LARGEST)
        blocks.give(block, size);
    else
        std::free(block);
}

// A block at its new size: small ones from the lists, large ones from the C library. Null when
// memory ran out, never on a shrink.
void* resize(LuaBlocks& blocks, void* block, std::size_t old_size, std::size_t new_size) {
    constexpr std::size_t LARGEST = LuaBlocks::LARGEST;
    const bool was_small = old_size <= LARGEST;
    const bool small = new_size <= LARGEST;
    if (!was_small && !small) return std::realloc(block, new_size);
    if (block && was_small && small && LuaBlocks::same_list(old_size, new_size)) return block;
    void* moved = small ? blocks.take(new_size) : std::malloc(new_size);
    if (!moved) {
        if (!block || new_size > old_size) return nullptr;
        // A shrink keeps the block it had.
        if (!was_small) blocks.keep(block);
        return block;
    }
    if (block) {
        std::memcpy(moved, block, std::min(old_size, new_size));
        release(blocks, block, old_size);
    }
    return moved;
}

void* limited_alloc(void* ud, void* block, std::size_t old_size, std::size_t new_size) {
    auto& state = *static_cast<LuaState*>(ud);
    if (!block) old_size = 0;
    if (new_size == 0) {
        release(state.blocks, block, old_size);
        state.memory_used -= old_size;
        return nullptr;
    }
    // Shrinking never fails; growing past the limit is refused, which Lua turns into an error.
    if (new_size > old_size && !state.past_limit &&
        state.memory_used - old_size + new_size > state.memory_limit)
        return nullptr;
    void* moved = resize(state.blocks, block, old_size, new_size);
    if (moved) state.memory_used = state.memory_used - old_size + new_size;
    return moved;
}

void count_hook(lua_State* L, lua_Debug*) {
    LuaState& state = lua_state_of(L);
    state.instructions += HOOK_STEP;
    if (state.instructions > state.instruction_limit) state.limit_hit = true;
    if (!state.limit_hit) return;
    // Once hit, the limit stops every level, even code that catches the error with pcall: the
    // hook fires at every instruction until the run is over.
    lua_sethook(L, count_hook, LUA_MASKCOUNT, 1);
    luaL_error(L, "stopped: over the instruction limit");
}

// The message handler: the error with a short traceback, while the stack still holds it.
int add_traceback(lua_State* L) {
    const char* message = lua_tostring(L, 1);
    if (!message) message = luaL_tolstring(L, 1, nullptr);
    luaL_traceback(L, L, message, 1);
    return 1;
}

// The error on the stack as text; converting anything else could fail outside protection.
const char* error_text(lua_State* L, int index) {
    return lua_type(L, index) == LUA_TSTRING ? lua_tostring(L, index) : nullptr;
}

// The traceback of a failed task's thread (a light userdata), with its error.
int traceback_of(lua_State* L) {
    auto* thread = static_cast<lua_State*>(lua_touserdata(L, 1));
    const char* text = error_text(thread, -1);
    luaL_traceback(L, thread, text ? text : "(an error that is no text)", 0);
    return 1;
}

// The traceback cut to its first lines; "[C]: in ?" lines say nothing and go.
std::string short_traceback(std::string_view text) {
    std::string out;
    int lines = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.find("[C]: in ?") != std::string_view::npos) continue;
        if (line == "stack traceback:") continue;
        if (!out.empty()) {
            if (++lines > TRACEBACK_LINES) break;
            out += '\n';
        }
        out += line;
    }
    return out;
}

void remember_base_globals(LuaState& state) {
    lua_State* L = state.L;
    lua_pushglobaltable(L);
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        lua_pop(L, 1);
        if (lua_type(L, -1) == LUA_TSTRING) state.base_globals.emplace_back(lua_tostring(L, -1));
    }
    lua_pop(L, 1);
    std::sort(state.base_globals.begin(), state.base_globals.end());
}

bool open_state(LuaState& state) {
    state.L = lua_newstate(limited_alloc, &state);
    if (!state.L) return false;
    *static_cast<LuaState**>(lua_getextraspace(state.L)) = &state;
    lua_sethook(state.L, count_hook, LUA_MASKCOUNT, HOOK_STEP);
    lua_pushcfunction(state.L, [](lua_State* L) {
        lua_open_api(lua_state_of(L));
        return 0;
    });
    if (lua_pcall(state.L, 0, 0, 0) != LUA_OK) return false;
    remember_base_globals(state);
    return true;
}

void report_failure(LuaState& state, int status, const char* text, const LuaCallName& name);

// Keeps LuaState::depth and the budget of the outermost call.
class CallLevel {
  public:
    explicit CallLevel(LuaState& state) : state_(state) {
        if (state.depth++ == 0) {
            // A chain given up earlier says nothing about this run.
            if (state.client.interp.nesting_depth == 0) state.client.interp.nesting_aborted = false;
            state.instructions = 0;
            state.limit_hit = false;
            state.limit_reported = false;
            lua_sethook(state.L, count_hook, LUA_MASKCOUNT, HOOK_STEP);
        }
    }
    ~CallLevel() {
        if (--state_.depth == 0) lua_sweep(state_);
    }
    CallLevel(const CallLevel&) = delete;
    CallLevel& operator=(const CallLevel&) = delete;

  private:
    LuaState& state_;
};

}  // namespace

void LuaStateDeleter::operator()(LuaState* state) const {
    if (!state) return;
    state->closing = true;
    if (state->L) lua_close(state->L);
    delete state;
}

LuaState& lua_state_of(lua_State* L) {
    return **static_cast<LuaState**>(lua_getextraspace(L));
}

LuaState& lua_of(Client& client) {
    if (!client.lua) lua_start(client);
    return *client.lua;
}

bool lua_start(Client& client) {
    if (client.lua && client.lua->L) return true;
    client.lua.reset(new LuaState(client));
    if (open_state(*client.lua)) return true;
    // A state without its libraries is no use; an empty one keeps the API calls harmless.
    if (client.lua->L) lua_close(client.lua->L);
    client.lua->L = nullptr;
    return false;
}

void lua_show_error(LuaState& state, std::string_view what, std::string_view message) {
    std::string head = "#LUA ERROR";
    // A chunk's own name starts Lua's message already.
    const bool named = message.substr(0, what.size() + 1) == std::string(what) + ":";
    if (!what.empty() && !named) {
        head += " IN ";
        head += what;
    }
    head += ": ";
    const std::string text = short_traceback(message);
    std::size_t pos = 0;
    bool first = true;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line = std::string_view(text).substr(pos, end - pos);
        if (!first && !line.empty() && line.front() == '\t') line.remove_prefix(1);
        print_line(state.client, first ? head + std::string(line) : "  " + std::string(line),
                   nullptr);
        first = false;
        pos = end + 1;
    }
}

std::string LuaCallName::text() const {
    if (!trigger_) return std::string(text_);
    return std::string(text_) + " " + std::to_string(trigger_->id) + " {" + trigger_->pattern + "}";
}

bool lua_protected_call(LuaState& state, int nargs, int nresults, const LuaCallName& what) {
    lua_State* L = state.L;
    CallLevel level(state);
    const int base = lua_gettop(L) - nargs;
    lua_pushcfunction(L, add_traceback);
    lua_insert(L, base);
    const int status = lua_pcall(L, nargs, nresults, base);
    lua_remove(L, base);
    if (status == LUA_OK) return true;
    report_failure(state, status, error_text(L, -1), what);
    lua_pop(L, 1);
    if (status == LUA_ERRMEM && state.depth == 1) lua_gc(L, LUA_GCCOLLECT);
    return false;
}

namespace {

void report_failure(LuaState& state, int status, const char* text, const LuaCallName& name) {
    std::string message = text ? text : "(an error that is no text)";
    const std::string what = name.text();
    if (state.limit_hit) {
        // One message for the whole run, from the level that was running.
        if (!state.limit_reported)
            print_line(state.client,
                       "#LUA STOPPED " + what + ": OVER " +
                           std::to_string(state.instruction_limit) +
                           " INSTRUCTIONS (SEE #lua limit).",
                       nullptr);
        state.limit_reported = true;
    } else if (state.client.interp.nesting_aborted) {
        // The nesting bound gave its own message; every level just stops.
    } else {
        if (status == LUA_ERRMEM) message += " (the memory limit of Lua is reached)";
        lua_show_error(state, what, message);
    }
}

}  // namespace

int lua_resume_protected(LuaState& state, lua_State* thread, int nargs, const LuaCallName& what) {
    CallLevel level(state);
    if (state.depth == 1) lua_sethook(thread, count_hook, LUA_MASKCOUNT, HOOK_STEP);
    int results = 0;
    const int status = lua_resume(thread, state.L, nargs, &results);
    if (status == LUA_OK || status == LUA_YIELD) {
        lua_pop(thread, results);
        return status;
    }
    // The traceback is made on the main thread, where a failure to make it is caught.
    lua_pushcfunction(state.L, traceback_of);
    lua_pushlightuserdata(state.L, thread);
    if (lua_pcall(state.L, 1, 1, 0) == LUA_OK) {
        report_failure(state, status, error_text(state.L, -1), what);
    } else {
        report_failure(state, status, error_text(thread, -1), what);
    }
    lua_pop(state.L, 1);
    lua_settop(thread, 0);
    return status;
}

bool lua_run_chunk(LuaState& state, std::string_view code, const std::string& name,
                   Session* session) {
    if (!state.L) return false;
    lua_State* L = state.L;
    Session* outer = state.session;
    state.session = session;
    bool ok = false;
    const std::string what = name.size() > 1 ? name.substr(1) : name;
    if (luaL_loadbufferx(L, code.data(), code.size(), name.c_str(), "t") != LUA_OK) {
        lua_show_error(state, {}, lua_tostring(L, -1) ? lua_tostring(L, -1) : "syntax error");
        lua_pop(L, 1);
    } else {
        ok = lua_protected_call(state, 0, 0, what);
    }
    state.session = outer;
    return ok;
}

}  // namespace quorle
