/*
 * Runs Lua code from a command's argument or from a file, and shows or sets how long a run may
 * take. cmd_lua sorts its argument three ways: empty shows the state, a limit command reads or
 * sets the instruction limit, and the rest goes to lua_run_chunk with its data regions made into
 * literals. cmd_luafile and load_init_lua meet in run_lua_file, which reads the whole file before
 * running it.
 */
#include "lua/lua_command.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <lua.hpp>
#include <string>

#include "base/client.h"
#include "base/screen.h"
#include "files/file_access.h"
#include "interp/data_text.h"
#include "interp/scanner.h"
#include "lua/lua_state.h"
#include "lua/lua_triggers.h"

namespace quorle {

namespace {

// Keeps ASCII letters, digits and spaces and writes other bytes as decimal escapes, so a quote,
// backslash or newline in the text cannot end the literal: a"b becomes "a\034b". The escape has
// three digits because Lua would otherwise take a digit that follows as part of it.
void append_string_literal(std::string& out, std::string_view text) {
    out += '"';
    for (unsigned char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
            c == ' ') {
            out += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\%03u", c);
            out += escaped;
        }
    }
    out += '"';
}

// A unit is kept until the next one reaches 10: 10239 gives 10239 BYTES, 10240 gives 10 KB. The
// shifts drop the remainder.
std::string size_text(std::size_t bytes) {
    if (bytes < 10 * 1024) return std::to_string(bytes) + " BYTES";
    if (bytes < std::size_t{10} << 20) return std::to_string(bytes >> 10) + " KB";
    return std::to_string(bytes >> 20) + " MB";
}

// Globals scripts have added to those the state started with.
std::string script_globals(LuaState& state) {
    std::vector<std::string> names;
    lua_State* L = state.L;
    lua_pushglobaltable(L);
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        // Drops the value but leaves the key, which lua_next needs for its next step. The type is
        // tested before lua_tostring, since that call would turn a number key into a string in
        // place and confuse the traversal.
        lua_pop(L, 1);
        if (lua_type(L, -1) != LUA_TSTRING) continue;
        std::string name = lua_tostring(L, -1);
        // The binary search relies on base_globals being sorted.
        if (!std::binary_search(state.base_globals.begin(), state.base_globals.end(), name))
            names.push_back(std::move(name));
    }
    lua_pop(L, 1);
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += ' ';
        text += name;
    }
    return text;
}

void show_state(LuaState& state) {
    Client& client = state.client;
    print_line(client,
               "#LUA: " + size_text(state.memory_used) + " IN USE OF " +
                   size_text(state.memory_limit) + ", AT MOST " +
                   std::to_string(state.instruction_limit) + " INSTRUCTIONS A RUN.",
               nullptr);
    const std::string globals = script_globals(state);
    if (!globals.empty()) print_line(client, "#LUA GLOBALS: " + globals, nullptr);
    lua_show_definitions(state);
}

void set_limit(LuaState& state, std::string_view number) {
    Client& client = state.client;
    if (number.empty()) {
        print_line(client,
                   "#LUA LIMIT: " + std::to_string(state.instruction_limit) + " INSTRUCTIONS.",
                   nullptr);
        return;
    }
    char* end = nullptr;
    const std::string text(number);
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // The caller has let only digits through, so this mainly turns away numbers below 1000.
    // strtoll gives its largest value for a number that does not fit.
    if (*end != '\0' || value < 1000) {
        print_line(client, "#THE LUA LIMIT MUST BE A NUMBER OF INSTRUCTIONS, 1000 OR MORE.",
                   nullptr);
        return;
    }
    state.instruction_limit = value;
    print_line(client, "#OK. LUA RUNS STOP AFTER " + text + " INSTRUCTIONS.", nullptr);
}

// "limit" or "limit N": not Lua code, which could never be only that.
bool is_limit_command(std::string_view code, std::string_view& number) {
    // "limit 5000" gives "5000" and "limit" alone gives an empty number, which asks for the
    // present value. "limited" and "limit = 5" are refused here and so run as Lua.
    if (code.substr(0, 5) != "limit") return false;
    std::string_view rest = code.substr(5);
    if (!rest.empty() && rest.front() != ' ') return false;
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == ' ')
        rest.remove_suffix(1);
    if (rest.find_first_not_of("0123456789") != std::string_view::npos) return false;
    number = rest;
    return true;
}

}  // namespace

std::string code_with_data_as_strings(std::string_view code) {
    if (!has_data_mark(code)) return std::string(code);
    std::string out;
    for (std::size_t i = 0; i < code.size();) {
        if (code[i] == DATA_OPEN) {
            append_string_literal(out, data_region_text(code, i));
            i = data_region_end(code, i);
        } else {
            // A closing mark met outside a region is dropped, so that it does not reach the Lua
            // parser.
            if (code[i] != DATA_CLOSE) out += code[i];
            ++i;
        }
    }
    return out;
}

std::string init_lua_path(const Client& client) {
    const char* config = client.environment.get("XDG_CONFIG_HOME");
    // XDG says a relative value is to be ignored.
    if (config && config[0] == '/') return std::string(config) + "/quorle/init.lua";
    const char* home = client.environment.get("HOME");
    // The empty path tells load_init_lua that there is nothing to load.
    if (!home || !*home) return {};
    return std::string(home) + "/.config/quorle/init.lua";
}

bool run_lua_file(Client& client, const std::string& path, Session* session) {
    TextFileProblem problem = TextFileProblem::none;
    std::FILE* file = open_text_file(path, problem);
    if (!file) {
        print_line(client, "#ERROR - COULDN'T OPEN THAT FILE.", nullptr);
        return false;
    }
    std::string code;
    char buffer[8192];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        code.append(buffer, n);
    std::fclose(file);
    // Lua reads a chunk name that starts with @ as a file name and shows it in error messages; the
    // = in "=#lua" makes it show the rest as it stands.
    return lua_run_chunk(lua_of(client), code, "@" + path, session);
}

void load_init_lua(Client& client) {
    const std::string path = init_lua_path(client);
    // Comes before the path is looked at, so Lua is started even for a user without an init.lua.
    lua_start(client);
    if (path.empty()) return;
    TextFileProblem problem = TextFileProblem::none;
    // Opened once just to see whether it can be: run_lua_file would print an error for a missing
    // file, and having no init.lua is normal.
    std::FILE* file = open_text_file(path, problem);
    if (!file) return;
    std::fclose(file);
    run_lua_file(client, path, client.active_session);
}

Session* cmd_lua(Client& client, std::string& args, Session* session, std::string_view) {
    std::string code;
    take_argument(client, args, code, true);
    LuaState& state = lua_of(client);
    if (!state.L) {
        print_line(client, "#LUA IS NOT AVAILABLE: ITS STATE COULD NOT BE MADE.", nullptr);
        return session;
    }
    std::string_view number;
    if (code.empty()) {
        show_state(state);
    } else if (is_limit_command(code, number)) {
        set_limit(state, number);
    } else {
        // Data regions are turned into literals last, when the argument is known to be code.
        lua_run_chunk(state, code_with_data_as_strings(code), "=#lua", session);
    }
    return session;
}

Session* cmd_luafile(Client& client, std::string& args, Session* session, std::string_view) {
    std::string path;
    take_argument(client, args, path, true);
    strip_data_marks_in_place(path);
    if (path.empty()) {
        print_line(client, "#LOAD WHICH LUA FILE?", nullptr);
        return session;
    }
    run_lua_file(client, path, session);
    return session;
}

}  // namespace quorle
