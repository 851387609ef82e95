// Feeds generated MUD text (a share of it coloured, some UTF-8, now and then a sequence the
// safe mode removes) through the terminal stage in 512-byte blocks, in the safe and the raw
// mode, and prints megabytes per CPU second for each.
//
// Usage: terminal_filter_bench [CPU seconds per mode, default 2]

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "terminal/terminal_filter.h"

namespace {

using namespace quorle;

// Builds one corpus from these pieces and sends it through terminal_filter, first in safe mode and
// then in raw mode, counting bytes in and out. Whole passes repeat until the CPU budget is used,
// so both modes see the same input. The filter state is kept from block to block, because a
// 512-byte cut can fall inside an escape sequence or a UTF-8 character.
const char* const pieces[] = {"the",
                              "orc",
                              "hits",
                              "you",
                              "with",
                              "sword",
                              "caf\xc3\xa9",
                              "\xe2\x9c\x93",
                              "north",
                              "gold",
                              "\x1b[1;31m",
                              "\x1b[0m",
                              "\x1b[38;5;208m",
                              "dragon",
                              "exits",
                              "\x1b[2J",
                              "\x1b]0;title\x07",
                              "room",
                              "dark",
                              "forest"};

// The fixed seed gives the same text on each run of one build, so figures can be compared. The
// last line may go past the requested size.
std::string make_corpus(std::size_t bytes) {
    std::mt19937 rng(27);
    std::uniform_int_distribution<int> piece(0, static_cast<int>(std::size(pieces)) - 1);
    std::uniform_int_distribution<int> length(20, 200);
    std::string corpus;
    while (corpus.size() < bytes) {
        const std::size_t end = corpus.size() + static_cast<std::size_t>(length(rng));
        while (corpus.size() < end) {
            corpus += pieces[piece(rng)];
            corpus += ' ';
        }
        corpus += "\r\n";
    }
    return corpus;
}

double cpu_seconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

}  // namespace

int main(int argc, char** argv) {
    const double budget = argc > 1 ? std::atof(argv[1]) : 2.0;
    const std::string corpus = make_corpus(4 << 20);
    std::printf("corpus: %zu bytes in 512-byte blocks\n", corpus.size());
    std::printf("  mode      MB/cpu-s   bytes kept\n");
    for (const bool raw : {false, true}) {
        TerminalFilterState state;
        state.raw = raw;
        std::string out;
        std::size_t done = 0, kept = 0;
        const double start = cpu_seconds();
        double elapsed = 0;
        while (elapsed < budget) {
            for (std::size_t i = 0; i < corpus.size(); i += 512) {
                // Emptied for each block, so that out.size() counts the output of this block
                // alone.
                out.clear();
                terminal_filter(state, std::string_view(corpus).substr(i, 512), out, 0);
                kept += out.size();
            }
            done += corpus.size();
            // The clock is read only after a whole pass, so the time can run over the budget, and
            // the rate divides by the time really used.
            elapsed = cpu_seconds() - start;
        }
        std::printf("  %-6s %11.1f %12.3f\n", raw ? "raw" : "safe", done / elapsed / 1e6,
                    static_cast<double>(kept) / static_cast<double>(done));
    }
}
