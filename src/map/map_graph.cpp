/*
 * Answers questions about direction words from one table and finds cheapest paths with Dijkstra's
 * algorithm. The direction lookups share find_direction, so they agree on which words count and
 * ignore case. find_path keeps its working state in the rooms, under a number drawn from the
 * graph: even on a const graph, two searches must not run at once. Its steps can go to
 * path_as_speedwalk, which folds repeated moves into counts.
 */
#include "map/map_graph.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <queue>
#include <utility>

namespace quorle {

namespace {

struct Direction {
    std::string_view short_name, long_name, opposite;
    std::optional<Coords> step;
};

// North is up the screen: y grows to the north.
constexpr std::array<Direction, 12> DIRECTIONS{{
    {"n", "north", "s", Coords{0, 1, 0}},
    {"ne", "northeast", "sw", Coords{1, 1, 0}},
    {"e", "east", "w", Coords{1, 0, 0}},
    {"se", "southeast", "nw", Coords{1, -1, 0}},
    {"s", "south", "n", Coords{0, -1, 0}},
    {"sw", "southwest", "ne", Coords{-1, -1, 0}},
    {"w", "west", "e", Coords{-1, 0, 0}},
    {"nw", "northwest", "se", Coords{-1, 1, 0}},
    {"u", "up", "d", Coords{0, 0, 1}},
    {"d", "down", "u", Coords{0, 0, -1}},
    {"in", "in", "out", std::nullopt},
    {"out", "out", "in", std::nullopt},
}};

const Direction* find_direction(std::string_view word) {
    // The longest names, such as "northeast", have 9 letters, so a longer command is turned away
    // before it is copied.
    if (word.size() > 9) return nullptr;
    std::string lower(word);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Direction& d : DIRECTIONS)
        if (lower == d.short_name || lower == d.long_name) return &d;
    return nullptr;
}

// Diagonals stay out because words are joined without a gap: "2ne" has to mean n, n, e.
bool is_speedwalk_step(std::string_view command) {
    return command.size() == 1 && std::string_view(
                                      "nesw"
                                      "ud")
                                          .find(command[0]) != std::string_view::npos;
}

}  // namespace

// Gaps are not filled: rooms 2 and 7 give 8. An empty graph gives 1, which keeps 0 free for exits
// that lead to an unknown place.
RoomId MapGraph::next_free_id() const {
    RoomId top = 0;
    for (const auto& [id, room] : rooms)
        top = std::max(top, id);
    return top + 1;
}

std::string_view direction_name(std::string_view word) {
    const Direction* d = find_direction(word);
    return d ? d->short_name : std::string_view();
}

std::string_view direction_long_name(std::string_view word) {
    const Direction* d = find_direction(word);
    return d ? d->long_name : std::string_view();
}

std::string_view opposite_direction(std::string_view dir) {
    const Direction* d = find_direction(dir);
    return d ? d->opposite : std::string_view();
}

std::optional<Coords> direction_step(std::string_view dir) {
    const Direction* d = find_direction(dir);
    return d ? d->step : std::nullopt;
}

std::optional<std::vector<PathStep>> find_path(const MapGraph& graph, RoomId from, RoomId to) {
    const Room* start = graph.find(from);
    const Room* goal = graph.find(to);
    if (!start || !goal) return std::nullopt;
    if (from == to) return std::vector<PathStep>();
    // A new number makes the marks of earlier searches stale without visiting any room. It starts
    // at 1, so a fresh room's 0 does not match.
    const std::uint64_t search = ++graph.searches;
    using Entry = std::pair<std::int64_t, const Room*>;
    auto later = [](const Entry& a, const Entry& b) { return a.first > b.first; };
    std::priority_queue<Entry, std::vector<Entry>, decltype(later)> open(later);
    start->mark = {search, 0, nullptr, nullptr};
    open.emplace(0, start);
    while (!open.empty()) {
        const auto [cost, room] = open.top();
        open.pop();
        if (room == goal) break;
        // A room is queued again when a cheaper way turns up. Queued at 7 and then at 5, it is
        // handled at 5 and the entry for 7 is dropped here.
        if (cost > room->mark.cost) continue;
        for (const auto& [command, exit] : room->exits) {
            const Room* next = exit.locked ? nullptr : graph.find(exit.to);
            if (!next || next->locked) continue;
            // A weight below 1 counts as 1, so costs grow with each step and a room taken from the
            // queue has its final cost.
            const std::int64_t through = cost + std::max(1, next->weight);
            if (next->mark.search == search && next->mark.cost <= through) continue;
            next->mark = {search, through, room, &command};
            open.emplace(through, next);
        }
    }
    if (goal->mark.search != search) return std::nullopt;
    std::vector<PathStep> steps;
    for (const Room* at = goal; at != start; at = at->mark.previous)
        steps.push_back({*at->mark.command, at->id});
    std::reverse(steps.begin(), steps.end());
    return steps;
}

std::string path_as_speedwalk(const std::vector<PathStep>& steps) {
    std::string out;
    bool in_word = false;  // the last thing written is a speedwalk word
    for (std::size_t i = 0; i < steps.size();) {
        const std::string& command = steps[i].command;
        std::size_t run = 1;
        if (is_speedwalk_step(command))
            while (i + run < steps.size() && steps[i + run].command == command)
                ++run;
        if (is_speedwalk_step(command)) {
            // Neighbouring speedwalk words need no separator: n, n, e, ne, s becomes "2ne;ne;s".
            if (!out.empty() && !in_word) out += ';';
            if (run > 1) out += std::to_string(run);
            out += command;
            in_word = true;
        } else {
            if (!out.empty()) out += ';';
            out += command;
            in_word = false;
        }
        i += run;
    }
    return out;
}

}  // namespace quorle
