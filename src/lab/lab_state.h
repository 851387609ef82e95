// What the trigger lab keeps: the probe that #test lays over one walk of the pipeline, and the
// per-trigger counts of #profile.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorle {

// One trigger that matched the tested line.
struct LabMatch {
    std::string kind;     // "ACTION", "GAG", "LUA ACTION 3", ...
    std::string pattern;  // as defined
    // The captures %0-%9 the pattern sets; `captured` marks the ones it has.
    std::array<std::string, 10> captures;
    std::array<bool, 10> captured{};
    // What it does: the commands after substitution, the new line, or the colours.
    std::string effect;
};

// Laid over the pipeline while #test walks a line.
struct LabProbe {
    // The commands run as well (the player asked for it); otherwise nothing runs.
    bool run = false;
    std::vector<LabMatch> matches;
    // The multi-line actions under way once the line has passed (triggers/multi_line.h).
    std::vector<std::string> pending;
};

struct ProfileCounts {
    std::string kind;
    std::string pattern;
    std::uint64_t tries = 0;
    std::uint64_t matches = 0;
    std::int64_t nanoseconds = 0;
};

struct LabState {
    LabProbe* probe = nullptr;
    bool profiling = false;
    // By kind and pattern: a trigger redefined with the same pattern keeps counting.
    std::unordered_map<std::string, ProfileCounts> profile;
};

}  // namespace quorle
