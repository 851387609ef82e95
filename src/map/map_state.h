// What a session keeps of its game's map; the map itself (map/mapper.h) stays behind a pointer
// so that the session record does not pull in the graph and the database.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace quorle {

struct MapData;
struct MapDataDeleter {
    void operator()(MapData* data) const;
};

// What the player set for a session's mapper, which #write saves and a reconnect carries over.
struct MapSettings {
    std::string name;  // #mapper open's; empty: the game's address
    bool walking = false;
    std::string fail_pattern;
    // Where the player was: a reconnect is most often to the same room.
    std::int64_t current = 0;
    bool operator==(const MapSettings&) const = default;
};

struct MapSession {
    // Made at the first room report or #mapper command of the session.
    std::unique_ptr<MapData, MapDataDeleter> data;
    // Lines from the server are checked for a failed move (mapping by walking).
    bool watching_lines = false;
};

}  // namespace quorle
