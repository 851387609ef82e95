// The room graph: directions and their opposites, the cheapest path (weights, locks, special
// exits) and the path as a speedwalk.
#include "map/map_graph.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "map/graph_of.h"

namespace quorle {
namespace {

// Checks the three parts a walk is made of: the words for directions, the cheapest path between
// two rooms, and the short text for a path. Paths are found on one fixed set of links, which each
// case alters in its own copy of the graph, and walk() turns the result into a string that can be
// compared. The speedwalk test needs no graph and builds its steps by hand.
TEST(MapDirections, ShortAndLongNamesOppositesAndSteps) {
    struct Case {
        const char* word;
        const char* name;
        const char* opposite;
        bool on_grid;
    };
    // Long names and capitals are reduced to the short name. The words in and out have opposites
    // but no step on the grid, and an unknown word gives empty strings and no step.
    const Case cases[] = {
        {"n", "n", "s", true},           {"North", "n", "s", true},
        {"northeast", "ne", "sw", true}, {"SE", "se", "nw", true},
        {"west", "w", "e", true},        {"up", "u", "d", true},
        {"d", "d", "u", true},           {"in", "in", "out", false},
        {"out", "out", "in", false},     {"enter portal", "", "", false},
        {"nn", "", "", false},           {"", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(direction_name(c.word), c.name);
        EXPECT_EQ(opposite_direction(c.word), c.opposite);
        EXPECT_EQ(direction_step(c.word).has_value(), c.on_grid);
    }
    // The axes run east, north and up, so nw is one back on the first and one forward on the
    // second.
    EXPECT_EQ(*direction_step("nw"), (Coords{-1, 1, 0}));
    EXPECT_EQ(*direction_step("d"), (Coords{0, 0, -1}));
}

using test::graph_of;
using test::Link;

// Writes each step as its command and the room it arrives in. "none" means that there is no path,
// while an empty string is the valid path of a walker who is already there.
std::string walk(const MapGraph& g, RoomId from, RoomId to) {
    const auto path = find_path(g, from, to);
    if (!path) return "none";
    std::string out;
    for (const PathStep& s : *path)
        out += s.command + ">" + std::to_string(s.room) + " ";
    return out;
}

TEST(MapPaths, CheapestByWeightAroundLocksThroughSpecialExits) {
    // 1 - 2 - 3 along the top, 1 - 4 - 5 - 3 below, and a portal from 1 to 6.
    const std::vector<Link> links = {
        {1, "e", 2},   {2, "e", 3}, {1, "s", 4}, {4, "e", 5},
        {5, "ne", 3},  {3, "w", 2}, {2, "w", 1}, {1, "enter portal", 6},
        {6, "out", 1},
    };
    struct Case {
        const char* what;
        void (*change)(MapGraph&);
        RoomId to;
        const char* expected;
    };
    // The way to 3 along the top takes two steps and the way below three. Raising the weight of
    // room 2 to 5, or locking it or the exit to it, makes the longer way win.
    const Case cases[] = {
        {"shortest", [](MapGraph&) {}, 3, "e>2 e>3 "},
        {"a heavy room is walked around", [](MapGraph& g) { g.rooms[2].weight = 5; }, 3,
         "s>4 e>5 ne>3 "},
        {"a locked room is never entered", [](MapGraph& g) { g.rooms[2].locked = true; }, 3,
         "s>4 e>5 ne>3 "},
        {"a locked exit is never taken", [](MapGraph& g) { g.rooms[1].exits["e"].locked = true; },
         3, "s>4 e>5 ne>3 "},
        {"a special exit is a step", [](MapGraph&) {}, 6, "enter portal>6 "},
        {"no way at all",
         [](MapGraph& g) {
             // Rooms 2 and 4 lie on the only two ways from 1 to 3, so locking both leaves none.
             g.rooms[2].locked = true;
             g.rooms[4].locked = true;
         },
         3, "none"},
        {"one-way exits are not walked back", [](MapGraph&) {}, 5, "s>4 e>5 "},
        {"already there", [](MapGraph&) {}, 1, ""},
        {"an unknown room", [](MapGraph&) {}, 99, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new graph for each case keeps the locks and weights of one case out of the next.
        MapGraph g = graph_of(6, links);
        c.change(g);
        EXPECT_EQ(walk(g, 1, c.to), c.expected);
    }
    // 5's exit to 3 goes one way: from 3 the way to 5 is the long one.
    EXPECT_EQ(walk(graph_of(6, links), 3, 5), "w>2 w>1 s>4 e>5 ");
}

TEST(MapPaths, AsSpeedwalk) {
    struct Case {
        std::vector<const char*> commands;
        const char* expected;
    };
    // Only neighbouring repeats are counted, so "sws" stays as it is. As soon as one command is
    // longer than a letter, all parts are separated by semicolons: n, ne, e, e run together would
    // give "nne2e", in which the ne could be read as n and e.
    const Case cases[] = {
        {{}, ""},
        {{"n"}, "n"},
        {{"n", "n", "n", "e", "e"}, "3n2e"},
        {{"n", "ne", "e", "e"}, "n;ne;2e"},
        {{"enter portal", "u", "u", "out"}, "enter portal;2u;out"},
        {{"s", "w", "s"}, "sws"},
    };
    for (const Case& c : cases) {
        // Each step gets room 1, since only the commands shape the text.
        std::vector<PathStep> steps;
        for (const char* command : c.commands)
            steps.push_back({command, 1});
        EXPECT_EQ(path_as_speedwalk(steps), c.expected);
    }
}

}  // namespace
}  // namespace quorle
