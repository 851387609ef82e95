// Lua's cost: the memory of the state (fresh, and with the example script), and lines per CPU
// second of a 200 000-line flood through process_session_input with no triggers, with one Lua
// action that matches every line and reads two captures, and with 1000 Lua actions that match
// nothing (beside 1000 #actions that match nothing, for comparison).
//
// Usage: lua_bench [source folder, for examples/init.lua.example; default "."] [case] [runs]
// With a case (plain, one, none, actions, one-action) only that flood runs, for a profiler;
// "all" runs every case. Each case runs `runs` times (default 7, one with a case named) and the
// median is shown, as one flood takes only tens of milliseconds.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/client.h"
#include "bench_support.h"
#include "lua/lua_command.h"
#include "lua/lua_state.h"
#include "session/connection.h"
#include "session/pipeline.h"
#include "session/session_record.h"
#include "triggers/lists.h"

namespace {

using namespace quorle;
using quorle::bench::CountingPlatform;
using quorle::bench::cpu_seconds;

constexpr int FLOOD_LINES = 200000;

std::string make_flood() {
    std::string flood;
    for (int i = 0; i < FLOOD_LINES; ++i)
        flood += "Bob" + std::to_string(i % 97) + " tells you: the orc is at " + std::to_string(i) +
                 " paces\r\n";
    return flood;
}

double run(const std::string& flood, const std::string& setup, int command_actions = 0,
           const std::string& command_action = "") {
    CountingPlatform platform;
    Client client(platform);
    int server_fd = -1;
    Session* s = bench::add_socket_pair_session(client, "bench", server_fd);
    if (s == nullptr) std::exit(2);
    if (!setup.empty()) lua_run_chunk(lua_of(client), setup, "=bench", s);
    for (int i = 0; i < command_actions; ++i)
        list_insert(s->triggers.actions, "zq" + std::to_string(i) + "x tells %1", "say nothing",
                    "5", ListOrder::BY_PRIORITY);
    if (!command_action.empty())
        list_insert(s->triggers.actions, command_action, "#nop", "5", ListOrder::BY_PRIORITY);
    const double cpu_start = cpu_seconds();
    constexpr std::size_t CHUNK = 16384;
    for (std::size_t at = 0; at < flood.size();) {
        const std::size_t n = std::min(CHUNK, flood.size() - at);
        if (::write(server_fd, flood.data() + at, n) != static_cast<ssize_t>(n)) std::exit(3);
        pollfd p{s->link.socket, POLLIN, 0};
        while (buffered_input(*s) > 0 || ::poll(&p, 1, 0) > 0)
            process_session_input(client, s);
        at += n;
    }
    const double cpu = cpu_seconds() - cpu_start;
    ::close(server_fd);
    return cpu;
}

void report_memory(const std::string& source) {
    CountingPlatform platform;
    Client client(platform);
    lua_start(client);
    const std::size_t fresh = client.lua->memory_used;
    run_lua_file(client, source + "/examples/init.lua.example", nullptr);
    const std::size_t loaded = client.lua->memory_used;
    std::printf("state memory: %zu KB fresh, %zu KB with the example script\n", fresh >> 10,
                loaded >> 10);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string source = argc > 1 ? argv[1] : ".";
    const std::string only = argc > 2 && std::string(argv[2]) != "all" ? argv[2] : "";
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : only.empty() ? 7 : 1;
    if (only.empty()) report_memory(source);
    const std::string flood = make_flood();
    struct Case {
        const char* key;
        const char* name;
        std::string setup;
        int command_actions;
        std::string command_action;
    };
    const Case cases[] = {
        {"plain", "quorle-plain", "", 0, ""},
        {"one", "one Lua action, 2 captures",
         "quorle.action('%1 tells you: %2 is at', function(l) "
         "local a, b = l.captures[1], l.captures[2] end)",
         0, ""},
        {"none", "1000 Lua actions, no match",
         "for i = 1, 1000 do quorle.action('zq' .. i .. 'x tells %1', function() end) end", 0, ""},
        {"actions", "1000 #actions, no match", "", 1000, ""},
        {"one-action", "one #action {#nop}, 2 caps", "", 0, "%1 tells you: %2 is at"},
    };
    double plain = 0;
    for (const Case& c : cases) {
        if (!only.empty() && only != c.key) continue;
        std::vector<double> cpus;
        for (int i = 0; i < runs; ++i)
            cpus.push_back(run(flood, c.setup, c.command_actions, c.command_action));
        std::sort(cpus.begin(), cpus.end());
        const double cpu = cpus[cpus.size() / 2];
        if (plain == 0) plain = cpu;
        std::printf("%-28s %8.4f cpu-s %10.0f lines/cpu-s %6.2fx plain (median of %d)\n", c.name,
                    cpu, FLOOD_LINES / cpu, cpu / plain, runs);
    }
    return 0;
}
