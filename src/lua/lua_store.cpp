/*
 * Carries the Lua table `quorle.store` from one run of the client to the next as a JSON file.
 * Registration parses the file and puts the resulting table into the table on top of the stack.
 * Saving turns the table found under that name at that moment into a JSON tree, writes its text
 * beside the old file and renames it into place. Both directions take their path from
 * lua_store_path, where an empty path means there is nowhere to load from or save to.
 */
#include "lua/lua_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <lua.hpp>
#include <string>

#include "base/client.h"
#include "base/limits.h"
#include "base/screen.h"
#include "files/file_access.h"
#include "lua/lua_gmcp.h"
#include "lua/lua_state.h"

namespace quorle {

namespace {

// A file that cannot be opened gives empty text, which the caller parses to no object and so
// treats as an empty store.
std::string read_store(const std::string& path) {
    TextFileProblem problem = TextFileProblem::none;
    std::FILE* file = open_text_file(path, problem);
    if (!file) return {};
    std::string text;
    char buffer[8192];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

// Writes all of `text` to a new file beside `path` and renames it into place.
bool write_atomically(const std::string& path, const std::string& text, std::string& error) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // write may take fewer bytes than asked, so the loop goes on from `done`; a call broken off by
    // a signal is repeated.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    const bool written = done == text.size() && ::fsync(fd) == 0;
    if (!written) error = std::strerror(errno);
    ::close(fd);
    if (written && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
    if (written) error = std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
}

int api_save_store(lua_State* L) {
    lua_pushboolean(L, lua_save_store(lua_state_of(L).client));
    return 1;
}

}  // namespace

std::string lua_store_path(const Client& client) {
    const char* data = client.environment.get("XDG_DATA_HOME");
    // XDG says a relative value is to be ignored.
    if (data && data[0] == '/') return std::string(data) + "/quorle/store.json";
    const char* home = client.environment.get("HOME");
    if (!home || !*home) return {};
    return std::string(home) + "/.local/share/quorle/store.json";
}

void lua_register_store_api(lua_State* L) {
    lua_pushcfunction(L, api_save_store);
    lua_setfield(L, -2, "save_store");
    const std::string path = lua_store_path(lua_state_of(L).client);
    // With exceptions off, broken or empty text parses to a discarded value. That is no object,
    // and neither is a file holding `[1]`, so both end in a new table.
    const nlohmann::json tree =
        path.empty() ? nlohmann::json() : nlohmann::json::parse(read_store(path), nullptr, false);
    if (tree.is_object())
        lua_push_tree(L, tree);
    else
        lua_newtable(L);
    lua_setfield(L, -2, "store");
}

bool lua_save_store(Client& client) {
    LuaState* state = client.lua.get();
    if (!state || !state->L) return true;
    const std::string path = lua_store_path(client);
    if (path.empty()) return false;
    lua_State* L = state->L;
    std::string text;
    bool ok = false;
    lua_getglobal(L, "quorle");
    if (lua_type(L, -1) == LUA_TTABLE) {
        lua_getfield(L, -1, "store");
        nlohmann::json tree;
        try {
            ok = lua_type(L, -1) == LUA_TTABLE && lua_to_tree(L, -1, tree, 0);
            // Bytes that are not UTF-8 become the replacement character here instead of making the
            // dump throw.
            if (ok) text = tree.dump(1, '\t', false, nlohmann::json::error_handler_t::replace);
        } catch (const std::exception&) {
            ok = false;
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    // This text stands when the conversion failed; write_atomically overwrites it with the
    // system's reason when the writing failed.
    std::string error = "it holds what JSON cannot (functions, keys that are no text)";
    if (ok && write_atomically(path, text + "\n", error)) return true;
    print_line(client, "#LUA STORE NOT SAVED IN " + path + ": " + error, nullptr);
    return false;
}

}  // namespace quorle
