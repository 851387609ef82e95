// Writes command files of N actions and N aliases and times reading them through
// read_command_file into a fresh client, as at start-up, for growing N: a loader that is linear
// takes about twice as long for twice the lines. Prints the median of several runs for each N.
//
// Usage: load_bench [runs per size, default 5] [sizes..., default 1000 2000 5000 10000]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/client.h"
#include "bench_support.h"
#include "files/command_files.h"
#include "triggers/lists.h"

namespace {

using namespace quorle;
using quorle::bench::CountingPlatform;

const char* const nouns[] = {"orc",    "troll", "dragon", "guard",  "rabbit",
                             "wizard", "ghost", "snake",  "knight", "bandit"};
const char* const verbs[] = {"hits", "misses", "tells you", "arrives", "leaves", "casts", "dies"};

// N distinct actions and N distinct aliases in shuffled order, so that every definition has to
// find its place inside the list, not at its end. Patterns mix plain text, %0-%9 wildcards and
// ^ anchors; priorities vary from 0 to 9 (with a few two-digit ones).
std::string make_file(int n, std::mt19937& rng) {
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(2 * n));
    char buf[256];
    for (int i = 0; i < n; ++i) {
        const char* noun = nouns[i % std::size(nouns)];
        const char* verb = verbs[(i / 10) % std::size(verbs)];
        const int priority = static_cast<int>(rng() % 12);
        switch (i % 4) {
            case 0:
                std::snprintf(buf, sizeof buf, "#action {^The %s %d %s you%%1} {kill %s %d} {%d}",
                              noun, i, verb, noun, i, priority);
                break;
            case 1:
                std::snprintf(buf, sizeof buf, "#action {%%0 %s%d %s %%1.} {say %%0: %%1} {%d}",
                              noun, i, verb, priority);
                break;
            case 2:
                std::snprintf(buf, sizeof buf,
                              "#action {You get %%3 gold coins from the corpse of %s %d} "
                              "{#math gold {$gold+%%3}} {%d}",
                              noun, i, priority);
                break;
            default:
                std::snprintf(buf, sizeof buf, "#action {%s%d says '%%5'} {#showme {%%5}} {%d}",
                              noun, i, priority);
                break;
        }
        lines.emplace_back(buf);
        switch (i % 3) {
            case 0:
                std::snprintf(buf, sizeof buf, "#alias {k%d} {kill %s %d}", i, noun, i);
                break;
            case 1:
                std::snprintf(buf, sizeof buf, "#alias {go%d} {north;east;%%1;south}", i);
                break;
            default:
                std::snprintf(buf, sizeof buf, "#alias {%s%d %%1} {cast '%%1' %s}", noun, i, noun);
                break;
        }
        lines.emplace_back(buf);
    }
    std::shuffle(lines.begin(), lines.end(), rng);
    std::string text = "#nop quorle load benchmark\n";
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

double load_once(const std::string& path, int n) {
    CountingPlatform platform;
    Client client(platform);
    const auto start = std::chrono::steady_clock::now();
    read_command_file(client, path, nullptr);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (list_count(client.defaults.actions) != n || list_count(client.defaults.aliases) != n) {
        std::fprintf(stderr, "loaded %d actions and %d aliases, expected %d each\n",
                     list_count(client.defaults.actions), list_count(client.defaults.aliases), n);
        std::exit(4);
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::vector<int> sizes;
    if (argc > 1) runs = std::max(1, std::atoi(argv[1]));
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1000, 2000, 5000, 10000};

    char path[] = "/tmp/quorle_load_benchXXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return 2;
    ::close(fd);

    std::mt19937 rng(20261217);
    std::printf("%8s %8s %12s %14s %12s\n", "actions", "aliases", "median s", "us/definition",
                "vs previous");
    double previous = 0;
    int previous_n = 0;
    for (int n : sizes) {
        const std::string text = make_file(n, rng);
        std::FILE* f = std::fopen(path, "w");
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) return 3;
        std::fclose(f);
        std::vector<double> times;
        for (int r = 0; r < runs; ++r)
            times.push_back(load_once(path, n));
        std::sort(times.begin(), times.end());
        const double median = times[times.size() / 2];
        char ratio[32] = "-";
        // Linear loading keeps this near the ratio of the sizes; quadratic near its square.
        if (previous > 0)
            std::snprintf(ratio, sizeof ratio, "x%.2f (n x%.1f)", median / previous,
                          static_cast<double>(n) / previous_n);
        std::printf("%8d %8d %12.4f %14.3f %12s\n", n, n, median, median * 1e6 / (2.0 * n), ratio);
        std::fflush(stdout);
        previous = median;
        previous_n = n;
    }
    ::unlink(path);
    return 0;
}
