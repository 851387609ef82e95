// Search time over a full scrollback: 20 000 shown lines of a session (colours included), searched
// with an action-language pattern and with regular expressions (PCRE2). Reports the median of
// several runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "scrollback/scrollback.h"
#include "scrollback/search.h"

using namespace quorle;

namespace {

// Loads one scrollback with generated lines and times find_lines over it, so the nine cases search
// the same text. fill feeds the buffer's own assembler, and the sink pushes the lines it is handed
// into the line store of that same buffer. main builds a matcher for a case and gives it to
// median_ms, which times seven searches. The sink's buffer pointer has no default, so it must be
// set before the first add.
struct NoSink final : LineAssembler::Sink {
    Scrollback* buffer;
    void line(std::string_view text, std::int64_t time, std::uint8_t flags) override {
        buffer->lines.push(text, time, flags);
    }
};

void fill(Scrollback& buffer, std::size_t lines) {
    static const char* const kinds[] = {
        "The \x1b[1;32mgoblin\x1b[0m swings at you and misses by a hair's breadth.",
        "You hit the goblin hard; it staggers back against the cold stone wall.",
        "\x1b[36mBob tells you 'meet me at the fountain after the raid tonight'\x1b[0m",
        "[Newbie] Ann: does anyone know where the blacksmith in the north quarter is?",
        "< 432/500hp 120/120mn 88/90mv > ",
    };
    // The capacity is set before the first line arrives and equals the number generated; main
    // prints the size really held.
    buffer.lines.set_capacity(lines);
    NoSink sink;
    sink.buffer = &buffer;
    for (std::size_t i = 0; i < lines; ++i) {
        std::string text = kinds[i % 5];
        // The number makes the lines differ and CR LF ends each one, so one add carries one whole
        // line: i = 7 takes kinds[2] and ends in " #7".
        text += " #" + std::to_string(i) + "\r\n";
        buffer.assembler.add(text, static_cast<std::int64_t>(i), 0, sink);
    }
}

double median_ms(const Scrollback& buffer, const SearchMatcher& matcher, std::size_t* found) {
    std::vector<double> times;
    for (int run = 0; run < 7; ++run) {
        const auto start = std::chrono::steady_clock::now();
        // A fresh total for each run keeps the counts of earlier runs out of the number reported.
        std::size_t total = 0;
        find_lines(buffer, matcher, 0, &total);
        const auto stop = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
        *found = total;
    }
    std::sort(times.begin(), times.end());
    // With seven sorted times this is index 3, the middle one, so a single slow run does not shift
    // the result.
    return times[times.size() / 2];
}

}  // namespace

int main() {
    constexpr std::size_t LINES = 20000;
    Scrollback buffer;
    fill(buffer, LINES);
    struct Case {
        const char* name;
        const char* pattern;
        bool regex;
    };
    const Case cases[] = {
        {"pattern, literal", "fountain", false},
        {"pattern, captures", "%1 tells you '%2'", false},
        {"pattern, anchored", "^[Newbie] %1:", false},
        {"pattern, no match", "dragon", false},
        {"regex, literal", "fountain", true},
        {"regex, alternation", "(goblin|blacksmith) .*(wall|quarter)", true},
        {"regex, anchored class", "^< [0-9]+/[0-9]+hp", true},
        {"regex, no match", "dra[g]on", true},
        {"regex, nested repeat", "^(\\w+ ?)*:", true},
    };
    std::printf("scrollback search over %zu lines (median of 7 runs; target < 50 ms)\n",
                buffer.lines.size());
    for (const Case& c : cases) {
        std::string error;
        auto matcher = make_matcher(c.pattern, c.regex, error);
        // A pattern that does not compile ends the program with status 1, and the cases after it
        // are not run.
        if (!matcher) {
            std::printf("%-24s bad pattern: %s\n", c.name, error.c_str());
            return 1;
        }
        std::size_t found = 0;
        const double ms = median_ms(buffer, *matcher, &found);
        std::printf("%-24s %8.2f ms  %6zu matches\n", c.name, ms, found);
    }
    return 0;
}
