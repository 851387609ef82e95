// What a session keeps of its game's map; the map itself (map/mapper.h) stays behind a pointer
// so that the session record does not pull in the graph and the database.
#pragma once

#include <memory>

namespace quorle {

struct MapData;
struct MapDataDeleter {
    void operator()(MapData* data) const;
};

struct MapSession {
    // Made at the first room report or #mapper command of the session.
    std::unique_ptr<MapData, MapDataDeleter> data;
    // Lines from the server are checked for a failed move (mapping by walking).
    bool watching_lines = false;
};

}  // namespace quorle
