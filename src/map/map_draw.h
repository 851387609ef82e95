// The map around a room as a block of text: rooms laid out from that room along their exits on
// one level, "[ ]" for a room, "@" for the player, lines for exits.
#pragma once

#include <string>
#include <vector>

#include "map/map_graph.h"

namespace quorle {

// `columns` x `rows` cells, the player's room in the middle one. Each cell is a room three
// characters wide and the gaps beside and below it, so the block is 4 * columns - 1 characters
// wide and 2 * rows - 1 rows high. Inside a room: "@" the player, else a mark for up and down
// exits; a "*" as its right side marks special exits (in, out, commands). An exit whose room is
// not known or not drawn shows as a stub. Under UTF-8 the lines are box-drawing characters and
// the marks arrows. Rows end without blanks.
std::vector<std::string> draw_map(const MapGraph& graph, RoomId player, int columns, int rows,
                                  bool utf8);

// The same block without the empty rows above and below it and the blank columns left of it.
std::vector<std::string> draw_map_trimmed(const MapGraph& graph, RoomId player, int columns,
                                          int rows, bool utf8);

// The player's room in words, for a reader that cannot use a drawn block: a line naming the room
// and its area, then a line per exit saying where it leads ("north to {Bakery}", "up, not
// explored yet"), known directions in compass order, then special exits. What the game named is
// shown as text only.
std::vector<std::string> describe_map(const MapGraph& graph, RoomId player);

}  // namespace quorle
