// The room graph of one game: rooms with their exits, the known directions and their opposites,
// the cheapest path between two rooms, and that path as a speedwalk.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorle {

using RoomId = std::int64_t;

struct MapExit {
    RoomId to = 0;  // 0: where it leads is not known yet
    bool locked = false;
    bool operator==(const MapExit&) const = default;
};

struct Coords {
    int x = 0, y = 0, z = 0;
    bool operator==(const Coords&) const = default;
};

struct Room {
    RoomId id = 0;
    std::string name, area, environment, note;
    std::optional<Coords> coords;
    int weight = 1;  // the cost of entering the room
    bool locked = false;
    // Command -> exit: a known direction's short name ("n", "in") or a special exit's command
    // ("enter portal").
    std::map<std::string, MapExit, std::less<>> exits;

    // find_path's marks, valid while `search` is the graph's current search: kept in the room so
    // that a search across a large map looks nothing up but the rooms themselves.
    struct SearchMark {
        std::uint64_t search = 0;
        std::int64_t cost = 0;
        const Room* previous = nullptr;
        const std::string* command = nullptr;
    };
    mutable SearchMark mark;

    // The same room, search marks aside.
    bool same_as(const Room& other) const {
        return id == other.id && name == other.name && area == other.area &&
               environment == other.environment && note == other.note && coords == other.coords &&
               weight == other.weight && locked == other.locked && exits == other.exits;
    }
};

struct MapGraph {
    std::unordered_map<RoomId, Room> rooms;

    Room* find(RoomId id) {
        const auto found = rooms.find(id);
        return found == rooms.end() ? nullptr : &found->second;
    }
    const Room* find(RoomId id) const {
        const auto found = rooms.find(id);
        return found == rooms.end() ? nullptr : &found->second;
    }
    // The room, made with only its id when it is new.
    Room& touch(RoomId id) {
        Room& room = rooms[id];
        room.id = id;
        return room;
    }
    RoomId next_free_id() const;
    // Numbers the searches of find_path.
    mutable std::uint64_t searches = 0;
};

// The short name of a known direction, from its short or long name ("north", "U", "ne");
// empty for anything else (a special exit).
std::string_view direction_name(std::string_view word);
// The long name of a known direction ("north", "up", "in"); empty for a special exit.
std::string_view direction_long_name(std::string_view word);
// The opposite of a known direction's short name ("n" -> "s", "in" -> "out"); empty otherwise.
std::string_view opposite_direction(std::string_view dir);
// The grid step of a known direction; nullopt for in, out and special exits.
std::optional<Coords> direction_step(std::string_view dir);

// One step of a path: the command that makes it and the room it should reach.
struct PathStep {
    std::string command;
    RoomId room = 0;
};

// The cheapest path from `from` to `to`: every room entered costs its weight, locked rooms and
// locked exits are never used, special exits are. Empty when `from` is `to`; nullopt when `to`
// cannot be reached.
std::optional<std::vector<PathStep>> find_path(const MapGraph& graph, RoomId from, RoomId to);

// The steps as one command line: runs of n, e, s, w, u and d as speedwalk words ("3n2e"),
// every other step a command of its own, separated by semicolons ("3n;ne;enter portal").
std::string path_as_speedwalk(const std::vector<PathStep>& steps);

}  // namespace quorle
