// Lua actions, aliases, timers and tasks: where the client's pipeline, parser and network loop
// hand lines and time to them.
#pragma once

#include <string>
#include <string_view>

struct lua_State;

namespace quorle {

struct Client;
struct Session;
struct LuaState;

// Adds action, alias, remove, after, every, task, wait and wait_for to the table on top.
void lua_register_trigger_api(lua_State* L);

// True when a line must go through lua_check_actions: Lua actions exist, or a task waits for a
// line.
bool lua_watches_lines(const Client& client);
// The actions of a line at #action's place: the #action list's entry that fires and the Lua
// actions by priority (Lua ones after #action ones of equal priority), then the tasks waiting
// for a line. Lua functions may change the line; true when one gagged it.
bool lua_check_actions(Client& client, std::string& line, Session* session);

// A command (its first word and the rest) that a Lua alias takes; true when one did.
bool lua_run_alias(Client& client, std::string_view word, std::string_view args, Session* session);

// The network loop's part: timers and task wake-ups that are due, and the wait until the next.
void lua_run_due_timers(Client& client);
int lua_timer_wait_ms(const Client& client, int wait_ms);

// Lines for `#lua` alone: what scripts have defined.
void lua_show_definitions(LuaState& state);

}  // namespace quorle
