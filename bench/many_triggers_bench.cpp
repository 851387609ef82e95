// The 10 000-trigger set of bench/many_triggers.py in process: CPU per flood line through one
// session with no triggers and with the set, and the time the first line takes after one more
// trigger of each kind is defined (the lists' matchers are rebuilt then, not at the definition).
//
// Usage: many_triggers_bench COMMANDS FLOOD [CPU seconds per case, 2] [rebuild repeats, 20]
//   COMMANDS  python3 bench/many_triggers.py quorle-file ORIGINAL (its #session line is skipped)
//   FLOOD     python3 bench/many_triggers.py flood-text --bench-dir D (the shared flood's bytes)

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/client.h"
#include "bench_support.h"
#include "interp/parser.h"
#include "session/connection.h"
#include "session/pipeline.h"
#include "session/session_record.h"

namespace {

using namespace quorle;
using quorle::bench::CountingPlatform;
using quorle::bench::cpu_seconds;

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(2);
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Bench {
    CountingPlatform platform;
    Client client{platform};
    Session* session = nullptr;
    int server_fd = -1;

    Bench() {
        session = bench::add_socket_pair_session(client, "bench", server_fd);
        if (session == nullptr) std::exit(2);
    }
    ~Bench() { ::close(server_fd); }

    void define(const std::string& commands) {
        std::istringstream in(commands);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("#session ", 0) == 0 || line.empty()) continue;
            run_typed_line(client, line, session);
        }
    }

    // Sends the bytes and runs the pipeline until they are all taken.
    void feed(std::string_view bytes) {
        if (::write(server_fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            std::exit(3);
        pollfd p{session->link.socket, POLLIN, 0};
        while (buffered_input(*session) > 0 || ::poll(&p, 1, 0) > 0)
            process_session_input(client, session);
    }
};

// Lines per CPU second over the flood, fed in chunks that end at a line end.
double flood_rate(Bench& b, const std::string& flood, double seconds) {
    std::uint64_t lines = 0;
    const double start = cpu_seconds();
    double spent = 0;
    for (std::size_t at = 0; spent < seconds;) {
        std::size_t end = std::min(flood.size(), at + 16384);
        const std::size_t nl = flood.rfind('\n', end - 1);
        if (end < flood.size() && nl != std::string::npos && nl >= at) end = nl + 1;
        b.feed(std::string_view(flood).substr(at, end - at));
        lines += static_cast<std::uint64_t>(std::count(
            flood.begin() + static_cast<long>(at), flood.begin() + static_cast<long>(end), '\n'));
        at = end == flood.size() ? 0 : end;
        spent = cpu_seconds() - start;
    }
    return static_cast<double>(lines) / spent;
}

double wall_ms(Bench& b, std::string_view bytes) {
    const auto start = std::chrono::steady_clock::now();
    b.feed(bytes);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The median time of the first flood line after one more definition, next to a line after none.
void rebuild_times(Bench& b, int repeats) {
    const std::string line = "The harpy's bite hits you. (12)\r\n";
    const char* const kinds[][2] = {
        {"action", "#action {Zed%d zqadded north} {#nop}"},
        {"substitute", "#substitute {Zed%d zqadded north} {x}"},
        {"highlight", "#highlight {red} {Zed%d zqadded north}"},
        {"gag", "#gag {Zed%d zqadded north}"},
    };
    std::vector<double> none;
    for (int i = 0; i < repeats; ++i)
        none.push_back(wall_ms(b, line));
    std::sort(none.begin(), none.end());
    std::printf("line after no change: %.3f ms (median of %d)\n", none[none.size() / 2], repeats);
    int serial = 0;
    for (const auto& kind : kinds) {
        std::vector<double> after;
        double define_ms = 0;
        for (int i = 0; i < repeats; ++i) {
            char command[128];
            std::snprintf(command, sizeof command, kind[1], serial++);
            const auto start = std::chrono::steady_clock::now();
            run_typed_line(b.client, command, b.session);
            define_ms +=
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            after.push_back(wall_ms(b, line));
        }
        std::sort(after.begin(), after.end());
        std::printf(
            "first line after one more %-10s: %.3f ms (median of %d; the definition %.3f ms)\n",
            kind[0], after[after.size() / 2], repeats, define_ms / repeats);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: many_triggers_bench COMMANDS FLOOD [seconds] [repeats]\n");
        return 2;
    }
    const std::string commands = read_file(argv[1]);
    const std::string flood = read_file(argv[2]);
    const double seconds = argc > 3 ? std::atof(argv[3]) : 2.0;
    const int repeats = argc > 4 ? std::max(1, std::atoi(argv[4])) : 20;

    double plain = 0;
    {
        Bench b;
        plain = flood_rate(b, flood, seconds);
        std::printf("no triggers:    %10.0f lines/CPU-s\n", plain);
    }
    Bench b;
    const double start = cpu_seconds();
    b.define(commands);
    std::printf("defining the set: %.1f ms CPU\n", (cpu_seconds() - start) * 1e3);
    const double many = flood_rate(b, flood, seconds);
    std::printf("10 000 triggers: %10.0f lines/CPU-s (%.2fx the time of no triggers)\n", many,
                plain / many);
    rebuild_times(b, repeats);
    return 0;
}
