// Feeds 100 000 GMCP Char.Vitals messages through one session in split mode with a status line
// (text, values and two gauges) and 100 hooks (11 that take the package, 89 that do not), and
// prints messages per CPU-second and the screen bytes written per message. Status line draws are
// coalesced to one per 50 ms, as in the network loop.
//
// Usage: oob_bench [messages, default 100000]

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "app/layout.h"
#include "app/status_line.h"
#include "base/client.h"
#include "base/screen.h"
#include "bench_support.h"
#include "interp/parser.h"
#include "session/connection.h"
#include "session/pipeline.h"
#include "session/session_record.h"

namespace {

using namespace quorle;
using quorle::bench::CountingPlatform;
using quorle::bench::cpu_seconds;

std::string vitals(int i) {
    const int hp = i % 500;
    const int mana = (i * 7) % 300;
    return "\xff\xfa\xc9"
           "Char.Vitals {\"hp\":" +
           std::to_string(hp) + ",\"maxhp\":500,\"mana\":" + std::to_string(mana) +
           ",\"maxmana\":300,\"moves\":100}\xff\xf0";
}

// Serves what waits on the session's socket, drawing the status line when its time comes.
void serve(Client& client, Session* s) {
    pollfd p{s->link.socket, POLLIN, 0};
    while (buffered_input(*s) > 0 || ::poll(&p, 1, 0) > 0) {
        process_session_input(client, s);
        status_tick(client);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int messages = argc > 1 ? std::atoi(argv[1]) : 100000;
    CountingPlatform platform;
    Client client(platform);
    client.switches.message_flags[MSG_VARIABLES] = 0;
    int server_fd = -1;
    Session* s = bench::add_socket_pair_session(client, "bench", server_fd);
    if (s == nullptr) return 2;

    split_screen(client, "");
    client.active_session = run_input_line(
        client,
        "#status {HP <gauge $[Char.Vitals.hp] $[Char.Vitals.maxhp] 20> $[Char.Vitals.hp]/"
        "$[Char.Vitals.maxhp] SP <gauge $[Char.Vitals.mana] $[Char.Vitals.maxmana] 20> "
        "$[Char.Vitals.mana] <cyan>$target}",
        s);
    run_input_line(client, "#variable target orc", s);
    char buf[128];
    for (int i = 0; i < 90; ++i) {
        std::snprintf(buf, sizeof buf, "#hook {Room.Zone%d.*} {#nop}", i);
        run_input_line(client, buf, s);
    }
    const char* const taking[] = {"Char.V*",     "Char.Vi*",     "Char.Vit*", "Char.Vita*",
                                  "Char.Vital*", "Char.Vitals*", "*Vitals",   "*.Vitals",
                                  "C*s",         "Ch*"};
    for (const char* pattern : taking) {
        std::snprintf(buf, sizeof buf, "#hook {%s} {#nop}", pattern);
        run_input_line(client, buf, s);
    }
    run_input_line(client, "#hook {Char.Vitals} {#math seen $[Char.Vitals.hp]}", s);
    // 101 hooks would be one too many: drop one that never fires.
    run_input_line(client, "#unhook {Room.Zone0.*}", s);

    const std::string will = "\xff\xfb\xc9";
    if (::write(server_fd, will.data(), will.size()) != static_cast<ssize_t>(will.size())) return 3;
    serve(client, s);

    std::string stream;
    for (int i = 0; i < messages; ++i)
        stream += vitals(i);
    const std::uint64_t bytes_before = platform.out_bytes;
    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_seconds();
    constexpr std::size_t CHUNK = 16384;
    // The client's answers to the server are never read; keep them from filling the socket.
    for (std::size_t at = 0; at < stream.size(); at += CHUNK) {
        const std::size_t n = std::min(CHUNK, stream.size() - at);
        if (::write(server_fd, stream.data() + at, n) != static_cast<ssize_t>(n)) return 3;
        serve(client, s);
        char sink[65536];
        while (::recv(server_fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }
    // The last change is drawn once its 50 ms are up.
    while (client.status.pending) {
        ::usleep(5000);
        status_tick(client);
    }
    const double cpu = cpu_seconds() - cpu_start;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    const double screen = static_cast<double>(platform.out_bytes - bytes_before);
    std::printf("GMCP Char.Vitals messages: %d (%zu bytes), hooks: %d, status line with 2 gauges\n",
                messages, stream.size(), list_count(s->triggers.hooks));
    std::printf("messages per CPU-second: %.0f\n", messages / cpu);
    std::printf("messages per wall-second: %.0f\n", messages / wall);
    std::printf("screen bytes per message: %.3f (total %.0f)\n", screen / messages, screen);
    std::printf("last value seen by a hook: %s\n",
                s->triggers.variables.entries.empty()
                    ? "-"
                    : s->triggers.variables.entries.front().right.c_str());
    ::close(server_fd);
    return 0;
}
