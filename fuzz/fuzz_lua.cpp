// A Lua chunk, then server blocks, for a state with Lua triggers and tasks defined: the input up
// to its first NUL byte is the chunk, the rest is what the server sends.

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "interp/parser.h"
#include "lua/lua_state.h"
#include "session/pipeline.h"

using namespace quorle;

// Runs the fuzzed chunk in the same Lua state as the setup chunk, so whatever it redefines or
// breaks is in force when the server bytes arrive. Both chunks run with the socket session already
// connected.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::enter_jail();
    fuzz::FuzzPlatform platform;
    Client client(platform);
    client.testing.command_budget = 20000;
    client.testing.loopback_only = true;
    try {
        LuaState& lua = lua_of(client);
        // Both limits are set before the first chunk runs, so they are in place for the setup as
        // well as the fuzzed code.
        lua.instruction_limit = 200000;
        lua.memory_limit = std::size_t{32} << 20;
        fuzz::SocketSession sock(client, "fz");
        sock.start_drain();
        Session* s = sock.session;
        // The four backslashes before w become two in the C++ string and one in the Lua string, so
        // the regex gets \w.
        const char* setup =
            "quorle.action('%1 tells you %2', function(l) quorle.send(l.captures[2]) end)\n"
            "quorle.action('^(\\\\w+) arrives', function(l) l:colour(1, 3, 'red') end, "
            "{regex = true, priority = 4})\n"
            "quorle.action('spam', function(l) l:gag() end, {once = true})\n"
            "quorle.action('x', function(l) l:replace(l.text .. l.text) end)\n"
            "quorle.alias('^k %1', function(l) quorle.run('kill ' .. l.captures[1]) end)\n"
            "quorle.task(function() while true do quorle.wait_for('%0', 1) end end)\n";
        lua_run_chunk(lua, setup, "=setup", s);
        const auto* end = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
        const std::size_t chunk = end ? static_cast<std::size_t>(end - data) : size;
        lua_run_chunk(lua, std::string(reinterpret_cast<const char*>(data), chunk), "=fuzz", s);
        // Steps over the NUL: for "abc\0de" chunk is 3, pos is 4 and two bytes are served. Without
        // a NUL, nothing is served.
        const std::size_t pos = chunk < size ? chunk + 1 : size;
        sock.serve_all(client, data + pos, size - pos);
        client.reap_closed_sessions();
    } catch (const ProcessExit&) {
    }
    return 0;
}
