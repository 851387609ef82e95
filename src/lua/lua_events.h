// Client events for Lua handlers (quorle.on): a session connected or disconnected, a server
// finished a prompt, the active session changed, a line was typed.
#pragma once

#include <string_view>

struct lua_State;

namespace quorle {

struct Client;
struct Session;

// Adds `on` to the table on top.
void lua_register_event_api(lua_State* L);
// "connected", "disconnected" or "room" (the player moved on the map) for the session.
void lua_session_event(Client& client, const char* event, Session* session);
// "prompt" for the session, whose block ended at a prompt the server marked as finished (GA or
// EOR); `text` is the prompt, the block's piece after its last line end (as the triggers left it).
void lua_prompt_event(Client& client, Session* session, std::string_view text);
// Runs "switched" when the active session is another than the handlers last heard of.
void lua_note_active_session(Client& client);
// A line the player typed, before anything runs it. A secret one (a password) is handed over as
// nil with `secret` set. True when a handler took the line: nothing else runs it then.
bool lua_typed_line(Client& client, std::string_view line, Session* session, bool secret);

}  // namespace quorle
