// Small room graphs for the map tests: rooms 1..n with the exits given as (from, command, to).
#pragma once

#include <vector>

#include "map/map_graph.h"

namespace quorle::test {

struct Link {
    RoomId from;
    const char* command;
    RoomId to;
};

inline MapGraph graph_of(int rooms, const std::vector<Link>& links) {
    MapGraph g;
    for (int id = 1; id <= rooms; ++id)
        g.touch(id);
    for (const Link& l : links)
        g.rooms[l.from].exits[l.command].to = l.to;
    return g;
}

}  // namespace quorle::test
