// #lua, #luafile and the init.lua of the configuration folder.
#pragma once

#include <string>
#include <string_view>

namespace quorle {

struct Client;
struct Session;

// The code with every data region (text from outside, such as a capture) turned into a Lua
// string literal: such text reaches Lua as a value, never as code.
std::string code_with_data_as_strings(std::string_view code);
// $XDG_CONFIG_HOME/quorle/init.lua, or ~/.config/quorle/init.lua; empty without either.
std::string init_lua_path(const Client& client);
// Runs init.lua when it exists (after the start-up file).
void load_init_lua(Client& client);
// Runs a file of Lua code; false when it could not be read or failed.
bool run_lua_file(Client& client, const std::string& path, Session* session);

Session* cmd_lua(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_luafile(Client& client, std::string& args, Session* session, std::string_view word);

}  // namespace quorle
