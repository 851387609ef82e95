// The drawn map: small graphs and the exact block drawn for them, in ASCII and under UTF-8.
#include "map/map_draw.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "map/graph_of.h"

namespace quorle {
namespace {

using test::graph_of;
using test::Link;

// Builds small room graphs and compares the rows drawn or described for them with exact text.
// joined() ends each row with a newline, so empty rows and the number of rows count in the
// comparison too. The drawing tests cover a block trimmed to its content and one of full size with
// the player in the middle; the last test covers the description in words. The player stands in
// room 1 unless a test asks for another room, and an exit to room 0 is one whose end is not known.
std::string joined(const std::vector<std::string>& rows) {
    std::string out;
    for (const std::string& r : rows)
        out += r + "\n";
    return out;
}

struct Case {
    const char* what;
    int rooms;
    std::vector<Link> links;
    const char* ascii;
    const char* utf8;
};

TEST(MapDrawing, SmallGraphsGiveExactBlocks) {
    // A room is three characters wide with one column for the link beside it, and one row lies
    // between two rows of rooms. In the diagonal case room 2 is north-east of room 1 and room 4
    // north-west of room 3, so both links fall on the single cell between the four rooms and
    // become one X.
    const Case cases[] = {
        {"one room", 1, {}, "[@]\n", "[@]\n"},
        {"two rooms both ways", 2, {{1, "e", 2}, {2, "w", 1}}, "[@]-[ ]\n", "[@]\u2500[ ]\n"},
        {"a column",
         3,
         {{1, "n", 2}, {2, "s", 1}, {1, "s", 3}, {3, "n", 1}},
         "[ ]\n |\n[@]\n |\n[ ]\n",
         "[ ]\n \u2502\n[@]\n \u2502\n[ ]\n"},
        {"an exit not explored is a stub",
         1,
         {{1, "e", 0}, {1, "n", 0}},
         " |\n[@]-\n",
         " \u2502\n[@]\u2500\n"},
        {"diagonals cross",
         4,
         {{1, "ne", 2}, {3, "nw", 4}, {1, "e", 3}, {4, "e", 2}},
         "[ ]-[ ]\n   X\n[@]-[ ]\n",
         "[ ]\u2500[ ]\n   \u2573\n[@]\u2500[ ]\n"},
        {"up, down and special exits are marked, other levels hidden",
         4,
         {{1, "u", 2}, {1, "d", 3}, {1, "e", 4}, {4, "u", 2}, {4, "enter portal", 3}},
         "[@]-[^*\n",
         "[@]\u2500[\u2191*\n"},
        {"up and down together",
         3,
         {{1, "e", 2}, {2, "u", 3}, {2, "d", 3}},
         "[@]-[%]\n",
         "[@]\u2500[\u2195]\n"},
        {"a room drawn once, where it is first reached",
         4,
         {{1, "e", 2}, {2, "s", 3}, {1, "s", 4}, {4, "e", 3}},
         "[@]-[ ]\n |   |\n[ ]-[ ]\n",
         nullptr},
        {"a room reached again elsewhere shows as a stub",
         3,
         {{1, "e", 2}, {1, "n", 3}, {3, "e", 2}},
         "[ ]-\n |\n[@]-[ ]\n",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MapGraph g = graph_of(c.rooms, c.links);
        EXPECT_EQ(joined(draw_map_trimmed(g, 1, 5, 5, false)), c.ascii);
        // A null utf8 leaves out the second drawing, for cases that are about where rooms are
        // placed and not about the characters.
        if (c.utf8) {
            EXPECT_EQ(joined(draw_map_trimmed(g, 1, 5, 5, true)), c.utf8);
        }
    }
}

TEST(MapDrawing, TheBlockHasItsSizeWithThePlayerInTheMiddle) {
    const MapGraph g = graph_of(3, {{1, "w", 2}, {2, "w", 3}, {1, "e", 0}});
    // Three rooms wide: the second room west is outside, its exit a stub at the edge.
    EXPECT_EQ(joined(draw_map(g, 1, 3, 3, false)), "\n\n[ ]-[@]-\n\n\n");
    // Three rows of rooms and the two link rows between them make five, so the player's row is
    // index 2.
    EXPECT_EQ(draw_map(g, 1, 3, 3, false).size(), 5u);
    // Room 7 is not in the graph, and the row where its marker would stand has to be empty.
    EXPECT_TRUE(draw_map(g, 7, 3, 3, false)[2].empty()) << "an unknown room draws nothing";
}

// In words, for a reader: the room, then each exit in compass order, then the special ones.
TEST(MapWords, TheRoomAndWhereEachExitLeads) {
    // The exits are given out of order on purpose of the check: north, west, up and then the
    // special exit is neither this order nor the alphabetical one.
    MapGraph g = graph_of(4, {{1, "w", 2}, {1, "n", 3}, {1, "u", 0}, {1, "enter portal", 4}});
    g.rooms[1].name = "Town Square";
    g.rooms[1].area = "Midgard";
    g.rooms[2].name = "Gate";
    g.rooms[2].locked = true;
    // A lock on the exit and a lock on the room behind it are worded differently, so one of each
    // is set.
    g.rooms[1].exits["n"].locked = true;
    g.rooms[4].name = "Portal\x1b[2J";
    // Room 3 exists but has neither a name nor exits, so it is shown by number as not explored;
    // the exit up leads to 0 and has no number to show. The escape bytes in the last name come
    // back unchanged.
    EXPECT_EQ(joined(describe_map(g, 1)),
              "#MAP: {Town Square} in area {Midgard}, 4 exits.\n"
              "#MAP: north to room 3, not explored yet, locked\n"
              "#MAP: west to {Gate}, the room is locked\n"
              "#MAP: up, not explored yet\n"
              "#MAP: enter portal (special) to {Portal\x1b[2J}\n");
    const MapGraph lone = graph_of(2, {{2, "e", 1}});
    EXPECT_EQ(joined(describe_map(lone, 1)), "#MAP: room 1, 0 exits.\n");
    EXPECT_EQ(joined(describe_map(lone, 2)),
              "#MAP: room 2, 1 exit.\n#MAP: east to room 1, not explored yet\n");
    EXPECT_TRUE(describe_map(lone, 9).empty());
}

}  // namespace
}  // namespace quorle
