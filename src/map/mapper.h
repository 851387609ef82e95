// The mapper of a session: its game's map (opened from disk at first use), where the player
// is, room reports from GMCP and MSDP, mapping by walking, and #mapper goto's walk.
#pragma once

#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "map/map_graph.h"
#include "map/map_state.h"
#include "map/map_store.h"

namespace quorle {

struct Client;
struct Session;

// A pane whose source is this shows the map around the player.
constexpr std::string_view MAP_PANE_SOURCE = "map";

// A move made while mapping by walking, and what it changed, so that a failed move can be undone.
struct WalkedMove {
    RoomId from = 0;
    std::string dir;
    RoomId to = 0;
    bool changed = false;                // the move made or linked a room
    bool made_room = false;              // `to` was made by the move
    std::optional<MapExit> exit_before;  // from's exit `dir` before the move
    bool made_way_back = false;          // the move added to's opposite exit
};

struct MapData {
    MapGraph graph;
    MapStore store;
    // The database has been opened (or could not be: `broken`, and nothing is written).
    bool opened = false;
    bool broken = false;
    // The map's name as the player gave it (#mapper open); empty: the game's address.
    std::string name;
    RoomId current = 0;
    // The game has sent a room report: goto checks each step against the next one.
    bool room_data = false;
    // #mapper goto under way: its steps and the next one to make.
    std::vector<PathStep> walk;
    std::size_t walk_next = 0;
    // Mapping by walking.
    bool walking = false;
    std::string fail_pattern;
    std::deque<WalkedMove> unconfirmed;
    // The MSDP room variables as last sent.
    nlohmann::json msdp = nlohmann::json::object();
};

// The session's map, opened at first use.
MapData& map_of(Client& client, Session& session);
// Writes the rooms to the map's database (when it has one); a failure is reported once.
void map_save(Client& client, MapData& map, const std::vector<const Room*>& rooms,
              const std::vector<RoomId>& gone = {});

// The settings of the session's mapper (all empty before its first use), and the #mapper
// commands that make them again, as (command with its word, argument) in the order to run them.
MapSettings map_settings(const Session& session);
std::vector<std::pair<std::string, std::string>> map_settings_commands(const Session& session);
// A reopened session takes over the settings its closed self had; its map is opened at once, so
// that a pane shows it again.
void map_restore_settings(Client& client, Session& session, const MapSettings& settings);

// Room reports: GMCP Room.Info's value, MSDP's variables of one message.
void map_gmcp_room(Client& client, Session* session, const nlohmann::json& info);
void map_msdp(Client& client, Session* session, const nlohmann::json& variables);
// A line is sent to the game: a move while mapping by walking.
void map_sent_command(Client& client, Session* session, std::string_view word,
                      std::string_view args);
// A line came from the game: a failed move undoes the last move.
void map_check_line(Client& client, Session* session, std::string_view line);

// The player is in `room` now (from a room report): the walk goes on or stops, panes and Lua
// hear of it.
void map_arrived(Client& client, Session* session, RoomId room);
// Starts #mapper goto's walk along `steps`.
void map_start_walk(Client& client, Session* session, std::vector<PathStep> steps);
// Moves the player by walking `dir` from the current room, making or linking the room there.
void map_walk(Client& client, Session& session, const std::string& dir);
// Undoes the oldest move not yet confirmed, replaying those made after it.
void map_undo_move(Client& client, Session& session);

// The rows of a map pane: the block around the player of the active session, cut to fit.
std::vector<std::string> map_pane_rows(Client& client, int rows, int columns);

}  // namespace quorle
