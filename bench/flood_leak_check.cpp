// Floods one session with a million server lines through process_session_input while actions
// (with captures, setting variables and doing arithmetic), substitutes, gags, antisubstitutes and
// highlights fire, and prints the resident memory after 100k, 500k and 1M lines. Memory must
// stay flat; built with -fsanitize=address, LeakSanitizer reports any leak when it exits.
//
// Usage: flood_leak_check [lines, default 1000000]

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "base/client.h"
#include "bench_support.h"
#include "interp/parser.h"
#include "session/pipeline.h"
#include "session/session_record.h"

namespace {

using namespace quorle;
using quorle::bench::CountingPlatform;

long current_rss_kb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long peak_rss_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The n-th server line: a mix that fires every kind of trigger, and a long line now and then.
std::string server_line(long n) {
    switch (n % 8) {
        case 0:
            return "Bob tells you 'meet me at " + std::to_string(n) + "'";
        case 1:
            return "You receive " + std::to_string(n % 977) + " gold coins.";
        case 2:
            return "spam from the channel " + std::to_string(n);
        case 3:
            return "\x1b[1;31mA glowing rune pulses.\x1b[0m";
        case 4:
            return "The orc hits you hard, keep fighting " + std::to_string(n);
        case 5:
            return "Password: ";
        case 6:
            return std::string(300 + n % 200, 'w');
        default:
            return "Obvious exits: north south.";
    }
}

void define_triggers(Client& client, Session* s) {
    const char* const commands[] = {
        "#action {%1 tells you '%2'} {#variable {last_tell} {%1: %2};#math {tells} {$tells+1}}",
        "#action {You receive %1 gold coins.} {#math {gold} {$gold+%1}}",
        "#action {^Obvious exits: %1} {#variable {exits} {%1}}",
        "#action {hits you hard} {#showme {ouch}}",
        "#variable {tells} {0}",
        "#variable {gold} {0}",
        "#substitute {spam from the} {.}",
        "#substitute {%1 hits you %2} {%1 HITS YOU %2}",
        "#antisubstitute {keep fighting}",
        "#highlight {light red,bold} {glowing rune}",
        "#highlight {green} {gold}",
    };
    for (const char* command : commands)
        run_input_line(client, command, s);
}

}  // namespace

int main(int argc, char** argv) {
    const long total = argc > 1 ? std::atol(argv[1]) : 1000000;
    CountingPlatform platform;
    auto client = std::make_unique<Client>(platform);
    int server_fd = -1;
    Session* s = bench::add_socket_pair_session(*client, "flood", server_fd);
    if (s == nullptr) return 2;
    define_triggers(*client, s);

    std::printf("%10s %12s %12s\n", "lines", "rss KiB", "peak KiB");
    std::printf("%10d %12ld %12ld\n", 0, current_rss_kb(), peak_rss_kb());
    std::string chunk;
    long sent = 0;
    while (sent < total) {
        chunk.clear();
        // Whole blocks at a time; the reads cut lines at arbitrary points.
        for (int i = 0; i < 100 && sent < total; ++i) {
            chunk += server_line(sent);
            chunk += "\r\n";
            ++sent;
            if (sent == 100000 || sent == 500000) break;
        }
        if (::write(server_fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
            return 3;
        pollfd p{s->link.socket, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0)
            if (process_session_input(*client, s) != 0) return 4;
        client->reap_closed_sessions();
        if (sent == 100000 || sent == 500000 || sent == total) {
            std::printf("%10ld %12ld %12ld\n", sent, current_rss_kb(), peak_rss_kb());
            std::fflush(stdout);
        }
    }
    std::printf("screen bytes: %llu\n", static_cast<unsigned long long>(platform.out_bytes));
    ::close(server_fd);
    // The server closes: the session goes the ordinary way.
    pollfd p{s->link.socket, POLLIN, 0};
    while (!s->closed && ::poll(&p, 1, 1000) > 0)
        process_session_input(*client, s);
    client->reap_closed_sessions();
    client.reset();
    return 0;
}
