// Feeds a generated mix of MUD lines through process_session_input for one session, with a
// growing number of non-matching actions next to a fixed set of gags, substitutes and
// highlights, and prints lines and bytes per second for each set, with the trigger prefilter
// and, for comparison, without it.
//
// Usage: pipeline_bench [CPU seconds per set, default 2] [--no-plain]
//   --no-plain  skip the runs without the prefilter (slow with many actions)

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/client.h"
#include "bench_support.h"
#include "session/connection.h"
#include "session/pipeline.h"
#include "session/session_record.h"
#include "triggers/lists.h"

namespace {

using namespace quorle;
using quorle::bench::CountingPlatform;
using quorle::bench::cpu_seconds;

const char* const words[] = {"the",    "orc",   "hits",  "you",    "with",   "a",     "sword",
                             "Bob",    "tells", "says",  "north",  "gold",   "coins", "dragon",
                             "breath", "fire",  "cold",  "armour", "shield", "heals", "mana",
                             "exits",  "room",  "small", "dark",   "forest", "path",  "leads"};
const char* const colours[] = {"\x1b[1;31m", "\x1b[32m", "\x1b[1;33m", "\x1b[36m", "\x1b[0;37m"};

// Lines of 20 to 200 characters, about 38% of them coloured, each ending in CR LF.
std::string make_corpus(int lines, std::mt19937& rng) {
    std::string corpus;
    std::uniform_int_distribution<int> length(20, 200);
    std::uniform_int_distribution<int> word(0, static_cast<int>(std::size(words)) - 1);
    std::uniform_int_distribution<int> colour(0, static_cast<int>(std::size(colours)) - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    for (int i = 0; i < lines; ++i) {
        const std::size_t target = static_cast<std::size_t>(length(rng));
        std::string line;
        const bool coloured = percent(rng) < 38;
        if (coloured) line += colours[colour(rng)];
        while (line.size() < target) {
            if (!line.empty()) line += ' ';
            line += words[word(rng)];
        }
        line.resize(target);
        if (coloured) line += "\x1b[0m";
        corpus += line;
        corpus += "\r\n";
    }
    return corpus;
}

void add_triggers(Session& s, int actions) {
    char buf[128];
    for (int i = 0; i < actions; ++i) {
        std::snprintf(buf, sizeof buf, "%%1 zq%dx tells you %%2", i);
        list_insert(s.triggers.actions, buf, "say nothing", "5", ListOrder::BY_PRIORITY);
    }
    for (int i = 0; i < 20; ++i) {
        std::snprintf(buf, sizeof buf, "spam number %d from the", i);
        list_insert(s.triggers.substitutes, buf, ".", "0", ListOrder::ALPHABETICAL);
        std::snprintf(buf, sizeof buf, "%%1 qx%d shouts %%2", i);
        list_insert(s.triggers.substitutes, buf, "%1: %2", "0", ListOrder::ALPHABETICAL);
        std::snprintf(buf, sizeof buf, "glowing rune %d", i);
        list_insert(s.triggers.highlights, buf, "light red,bold", "0", ListOrder::ALPHABETICAL);
    }
}

// CPU time of this process: on a loaded machine wall time says more about the neighbours.
struct Result {
    double seconds = 0;
    double cpu = 0;
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;
};

Result run(int actions, bool prefilter, const std::string& corpus, double seconds) {
    CountingPlatform platform;
    Client client(platform);
    client.prefilter.on = prefilter;
    int server_fd = -1;
    Session* s = bench::add_socket_pair_session(client, "bench", server_fd);
    if (s == nullptr) std::exit(2);
    add_triggers(*s, actions);

    Result r;
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_seconds();
    constexpr std::size_t CHUNK = 16384;
    // The clock is read after every chunk, so even a slow set stops soon after its time is up.
    for (std::size_t at = 0; r.cpu < seconds;) {
        const std::size_t n = std::min(CHUNK, corpus.size() - at);
        if (::write(server_fd, corpus.data() + at, n) != static_cast<ssize_t>(n)) std::exit(3);
        pollfd p{s->link.socket, POLLIN, 0};
        // Bytes read ahead no longer show on the socket; they are served all the same.
        while (buffered_input(*s) > 0 || ::poll(&p, 1, 0) > 0)
            process_session_input(client, s);
        for (std::size_t i = at; i < at + n; ++i)
            r.lines += corpus[i] == '\n';
        r.bytes += n;
        r.cpu = cpu_seconds() - cpu_start;
        at = (at + n) % corpus.size();
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(server_fd);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 2.0;
    bool plain_too = true;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--no-plain")
            plain_too = false;
        else
            seconds = std::atof(argv[i]);
    }
    std::mt19937 rng(20261216);
    constexpr int CORPUS_LINES = 20000;
    const std::string corpus = make_corpus(CORPUS_LINES, rng);
    std::printf("corpus: %d lines, %zu bytes; 20 gags, 20 substitutes, 20 highlights\n",
                CORPUS_LINES, corpus.size());
    std::printf("%8s %10s %14s %10s %16s %10s\n", "actions", "prefilter", "lines/cpu-s", "MB/cpu-s",
                "lines/wall-s", "MB/wall-s");
    for (int actions : {0, 100, 1000, 10000}) {
        for (bool prefilter : {true, false}) {
            if (!prefilter && !plain_too) continue;
            const Result r = run(actions, prefilter, corpus, seconds);
            const auto lines = static_cast<double>(r.lines);
            const auto bytes = static_cast<double>(r.bytes);
            std::printf("%8d %10s %14.0f %10.2f %16.0f %10.2f\n", actions, prefilter ? "on" : "off",
                        lines / r.cpu, bytes / r.cpu / 1e6, lines / r.seconds,
                        bytes / r.seconds / 1e6);
            std::fflush(stdout);
        }
    }
    return 0;
}
