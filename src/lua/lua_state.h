// The client's Lua state: one per client, with its own allocator (a memory limit), an
// instruction budget for every chunk and callback, and the triggers, timers and tasks that
// scripts define through the `quorle` table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lua/lua_blocks.h"
#include "triggers/lists.h"

struct lua_State;

namespace quorle {

struct Client;
struct Session;

inline constexpr std::size_t LUA_MEMORY_LIMIT = std::size_t{256} << 20;
// About a second of plain Lua work; C functions such as string.format count less.
inline constexpr std::int64_t LUA_INSTRUCTION_LIMIT = 200'000'000;

// A compiled PCRE2 pattern (lua/lua_triggers.cpp).
struct LuaRegex;

// A Lua action or alias: a pattern and the function it calls.
struct LuaTrigger {
    std::int64_t id = 0;
    std::string pattern;
    std::shared_ptr<LuaRegex> regex;  // null: the pattern is in the action language
    std::string session;              // fires for this session only; empty: for any
    bool once = false;
    bool removed = false;
    int function = -1;  // registry reference
};
// Triggers by (priority, id): priorities compare as #action's do, as text; ties keep the order
// of definition. Map nodes stay put while callbacks define more.
using LuaTriggerMap = std::map<std::pair<std::string, std::int64_t>, LuaTrigger>;

// A timer calls a function, or resumes a task waiting in quorle.wait / quorle.wait_for.
struct LuaTimer {
    std::int64_t id = 0;
    std::int64_t due_ms = 0;
    std::int64_t period_ms = 0;  // 0: runs once
    int function = -1;           // registry reference; -1 for a task's wake-up
    std::int64_t task = 0;       // the task it wakes
    std::string session;
};

struct LuaTask {
    std::int64_t id = 0;
    lua_State* thread = nullptr;
    int thread_ref = -1;
    std::string session;
    // While in wait_for: the pattern a line must match, and the timer of its timeout (0: none).
    bool waiting_line = false;
    std::string pattern;
    std::shared_ptr<LuaRegex> regex;
    std::int64_t timeout_timer = 0;
};

// A line handed to Lua functions: the pipeline's own text (with colour codes) and the same
// without them, with the place of every plain byte in the coloured text.
struct LuaLine {
    std::string* raw = nullptr;
    // The raw text itself when it has no colours, else `plain`.
    std::string_view text;
    std::string plain;
    bool coloured = false;  // raw holds colour codes
    // Where text[i] stands in raw; the places are found when first asked for (only colour()
    // asks), not for every line.
    std::size_t raw_position(std::size_t i);
    bool gagged = false;
    Session* session = nullptr;
    std::uint64_t serial = 0;
    void refresh();

  private:
    std::vector<std::size_t> raw_at_;  // see strip_colours; empty until asked for
};

// The captures of one match, as pieces of the text matched (which outlives the call that hands
// them over); empty when unset.
inline constexpr std::size_t LUA_CAPTURES = 10;
using LuaCaptures = std::array<std::string_view, LUA_CAPTURES>;

// What a call is named by in its messages. A trigger's name ("ACTION 3 {pattern}") is made only
// when a message shows it, not for every call.
class LuaCallName {
  public:
    LuaCallName(std::string_view text) : text_(text) {}
    LuaCallName(const std::string& text) : text_(text) {}
    LuaCallName(const char* text) : text_(text) {}
    LuaCallName(const char* kind, const LuaTrigger& trigger) : text_(kind), trigger_(&trigger) {}
    std::string text() const;

  private:
    std::string_view text_;
    const LuaTrigger* trigger_ = nullptr;
};

struct LuaState {
    explicit LuaState(Client& client) : client(client) {}
    LuaState(const LuaState&) = delete;
    LuaState& operator=(const LuaState&) = delete;

    Client& client;
    lua_State* L = nullptr;
    // Set while the state is being closed: the API then does nothing.
    bool closing = false;

    std::size_t memory_used = 0;
    std::size_t memory_limit = LUA_MEMORY_LIMIT;
    // Set while a line object is made outside a protected call, where a refusal would end the
    // client: it may pass the limit.
    bool past_limit = false;
    // Where the state's small blocks come from; it outlives the state's closing.
    LuaBlocks blocks;

    std::int64_t instruction_limit = LUA_INSTRUCTION_LIMIT;
    std::int64_t instructions = 0;
    // The budget ran out: every level of the run stops, and one message names the callback.
    bool limit_hit = false;
    bool limit_reported = false;
    // Protected calls in progress, and walks over the trigger maps (which must not be swept
    // under them).
    int depth = 0;
    int walking = 0;

    // The session API calls act on when none is named (the line's, the timer's, the typed one).
    Session* session = nullptr;

    LuaTriggerMap actions;
    LuaTriggerMap aliases;
    // The actions' patterns as a trigger list in map order (a regex as "", which has no
    // literal), so that the literal prefilter serves them as it serves #action, with their keys
    // and the actions themselves (map nodes stay put until a sweep, which makes the list stale);
    // rebuilt when the map changed.
    TriggerList action_list;
    std::vector<std::pair<std::string, std::int64_t>> action_keys;
    std::vector<LuaTrigger*> action_triggers;
    bool action_list_stale = true;
    // The prefilter's candidates of each walk in progress (a walk inside a callback has its
    // own), kept for the next lines.
    std::deque<std::vector<std::uint32_t>> candidates;
    // The outermost walk's candidates for the whole list and the line at hand are found already.
    bool candidates_found = false;
    // A line's text without colours, for that first look, kept for the next lines.
    std::string plain_scratch;
    // Triggers marked removed and not swept yet.
    int removed_pending = 0;
    std::vector<LuaTrigger> gmcp_handlers;   // pattern: the package prefix, in lower case
    std::vector<LuaTrigger> event_handlers;  // pattern: the event's name
    // The active session the "switched" handlers last heard of.
    const Session* last_active = nullptr;
    std::vector<LuaTimer> timers;
    std::vector<LuaTask> tasks;
    std::int64_t next_id = 1;

    // The plain text of the last piece of a line each session showed; when that piece had no
    // line end (session->prompt_tail holds its end), wait_for sees it joined to the next one.
    std::map<const Session*, std::string> unfinished;

    // Lines whose objects are live now, innermost last; each depth's storage is kept for the
    // next line there, so that a flood allocates nothing per line.
    std::vector<LuaLine*> lines;
    std::deque<LuaLine> line_storage;
    std::uint64_t next_line_serial = 1;
    // The registry reference of the line objects' metatable.
    int line_metatable = -1;

    // Global names the state had before any script ran.
    std::vector<std::string> base_globals;
};

// The client's state, made on first use.
LuaState& lua_of(Client& client);
// Made at start; false when even the base libraries did not fit.
bool lua_start(Client& client);

// Calls the function below `nargs` arguments on the state's stack, protected and within the
// budget. An error shows one message naming `what`; true when the call ended normally (its
// results are then on the stack, `nresults` of them).
bool lua_protected_call(LuaState& state, int nargs, int nresults, const LuaCallName& what);
// Runs a chunk of code; `name` is Lua's chunk name ("=#lua", "@file").
bool lua_run_chunk(LuaState& state, std::string_view code, const std::string& name,
                   Session* session);
// Resumes a task's thread with `nargs` values on its stack, within the budget. Returns Lua's
// status; an error has been shown by then.
int lua_resume_protected(LuaState& state, lua_State* thread, int nargs, const LuaCallName& what);
// The state behind a Lua thread.
LuaState& lua_state_of(lua_State* L);
// Shows an error message as the client's messages are shown.
void lua_show_error(LuaState& state, std::string_view what, std::string_view message);

// The handler of `id` in the list, when it is still there and not removed.
const LuaTrigger* live_handler(const std::vector<LuaTrigger>& handlers, std::int64_t id);
// Removes finished one-shot triggers and the like once no callback runs.
void lua_sweep(LuaState& state);

// The `quorle` table and the safe library set (lua/lua_api.cpp).
void lua_open_api(LuaState& state);
// Pushes a line object for `line` with these captures (0 to 9; empty ones as "").
void lua_push_line(LuaState& state, LuaLine& line, const LuaCaptures& captures);
// Resolves an optional session argument at `index`: a name, or nil for the state's session.
Session* lua_session_arg(lua_State* L, int index);

}  // namespace quorle
