// What multi-line actions cost the incoming pipeline: lines per CPU second through
// process_session_input for one session with 100 non-matching actions, then with multi-line
// actions beside them (never started, or started by about one line in ten and fired by a later
// one), each set against the same run without them.
//
// Usage: multi_line_bench [CPU seconds per set, default 2]

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "base/client.h"
#include "bench_support.h"
#include "interp/parser.h"
#include "session/connection.h"
#include "session/pipeline.h"
#include "session/session_record.h"
#include "triggers/lists.h"

namespace {

using namespace quorle;
using quorle::bench::CountingPlatform;
using quorle::bench::cpu_seconds;

const char* const words[] = {"the",  "orc",   "hits",  "you",   "with",  "a",      "sword",
                             "Bob",  "tells", "says",  "north", "gold",  "coins",  "dragon",
                             "fire", "cold",  "heals", "mana",  "exits", "forest", "leads"};

// Lines of 20 to 120 characters; about one in ten is "Ann arrives." or "Bob bows.".
std::string make_corpus(int lines, std::mt19937& rng) {
    std::string corpus;
    std::uniform_int_distribution<int> length(20, 120);
    std::uniform_int_distribution<int> word(0, static_cast<int>(std::size(words)) - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    for (int i = 0; i < lines; ++i) {
        const int p = percent(rng);
        std::string line = p < 5 ? "Ann arrives." : p < 10 ? "Bob bows." : "";
        const std::size_t target = static_cast<std::size_t>(length(rng));
        while (line.empty() || (p >= 10 && line.size() < target))
            line += std::string(line.empty() ? "" : " ") + words[word(rng)];
        corpus += line + "\r\n";
    }
    return corpus;
}

struct Set {
    const char* name;
    int idle;     // multi-line actions whose first part no line matches
    bool firing;  // one that the corpus starts and fires
};

double lines_per_cpu_second(const Set& set, const std::string& corpus, double seconds) {
    CountingPlatform platform;
    Client client(platform);
    int server_fd = -1;
    Session* s = bench::add_socket_pair_session(client, "bench", server_fd);
    if (s == nullptr) std::exit(2);
    client.switches.message_flags.fill(0);
    char buf[160];
    for (int i = 0; i < 100; ++i) {
        std::snprintf(buf, sizeof buf, "#action {%%1 zq%dx tells you %%2} {#nop}", i);
        run_input_line(client, buf, s);
    }
    for (int i = 0; i < set.idle; ++i) {
        std::snprintf(buf, sizeof buf, "#action {%%1 qz%dx arrives} within 5 {%%2 bows} {#nop}", i);
        run_input_line(client, buf, s);
    }
    if (set.firing) run_input_line(client, "#action {%1 arrives.} within 5 {%2 bows.} {#nop}", s);

    double lines = 0;
    const double start = cpu_seconds();
    constexpr std::size_t CHUNK = 16384;
    for (std::size_t at = 0; cpu_seconds() - start < seconds;) {
        const std::size_t n = std::min(CHUNK, corpus.size() - at);
        if (::write(server_fd, corpus.data() + at, n) != static_cast<ssize_t>(n)) std::exit(3);
        pollfd p{s->link.socket, POLLIN, 0};
        while (buffered_input(*s) > 0 || ::poll(&p, 1, 0) > 0)
            process_session_input(client, s);
        for (std::size_t i = at; i < at + n; ++i)
            lines += corpus[i] == '\n';
        at = (at + n) % corpus.size();
    }
    const double cpu = cpu_seconds() - start;
    ::close(server_fd);
    return lines / cpu;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    std::mt19937 rng(20270103);
    const std::string corpus = make_corpus(20000, rng);
    std::printf("corpus: 20000 lines, %zu bytes; 100 actions matching nothing in every set\n",
                corpus.size());
    std::printf("%-36s %14s %8s\n", "set", "lines/cpu-s", "vs none");
    const Set sets[] = {{"no multi-line action", 0, false},
                        {"1 started and fired", 0, true},
                        {"10 never started", 10, false},
                        {"100 never started", 100, false},
                        {"100 never started, 1 fired", 100, true}};
    double none = 0;
    for (const Set& set : sets) {
        const double rate = lines_per_cpu_second(set, corpus, seconds);
        if (none == 0) none = rate;
        std::printf("%-36s %14.0f %8.2f\n", set.name, rate, rate / none);
        std::fflush(stdout);
    }
    return 0;
}
