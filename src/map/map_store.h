// A game's map on disk: an SQLite database of rooms and exits, written one change at a time,
// each change one transaction, so a client killed mid-walk leaves the map as it was before the
// change or after it. The write-ahead log is moved into the database by a thread of the store's
// own, so the flushes to disk that takes never hold up the network loop. And the map as JSON, for
// sharing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "map/map_graph.h"

struct sqlite3;

namespace quorle {

class MapStore {
  public:
    MapStore();
    ~MapStore();
    MapStore(const MapStore&) = delete;
    MapStore& operator=(const MapStore&) = delete;

    // Opens the database at `path`, made (with its folder) when missing, and reads every room
    // into `graph`. A file that is no map database is left as it is: false, with why.
    bool open(const std::string& path, MapGraph& graph, std::string& error);
    bool is_open() const { return db_ != nullptr; }
    void close();
    const std::string& path() const { return path_; }

    // Writes the rooms as they are now, with their exits, and forgets the rooms of `gone`; all
    // in one transaction.
    bool save(const std::vector<const Room*>& rooms, const std::vector<RoomId>& gone = {});
    // Replaces every room by those of `graph`, in one transaction.
    bool replace_all(const MapGraph& graph);
    // Why the last write failed.
    const std::string& error() const { return error_; }

  private:
    bool exec(const char* sql);
    bool write_room(const Room& room);
    bool forget_room(RoomId id);
    bool load(MapGraph& graph);

    sqlite3* db_ = nullptr;
    // The statements every write uses, prepared once.
    struct Statements;
    std::unique_ptr<Statements> statements_;
    class Checkpointer;
    std::unique_ptr<Checkpointer> checkpointer_;
    std::string path_;
    std::string error_;
};

// Where a game's map lives: $XDG_DATA_HOME/quorle/maps/NAME.db (~/.local/share/quorle/maps/);
// empty without either variable. The name is the player's or the game's address, with anything
// but letters, digits, dots and dashes made '_'.
std::string map_file_path(const std::string& data_home, const std::string& home,
                          const std::string& name);

// The JSON form: {"quorle_map": 1, "rooms": [{"id", "name", "area", "environment", "note",
// "coords": [x, y, z] or null, "weight", "locked", "exits": {command: room}, "locked_exits":
// [command...]}]}, rooms by id, so the same map always gives the same text.
std::string map_to_json(const MapGraph& graph);
// Reads the JSON form into `graph`; false with why (and `graph` untouched) when malformed.
bool map_from_json(const std::string& text, MapGraph& graph, std::string& error);

}  // namespace quorle
