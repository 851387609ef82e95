/*
 * Keeps a session's map in step with the player, from two sources. Room reports go through
 * take_report, which updates the graph, and then map_arrived, which sets the current room and
 * drives a goto walk. Without reports, map_sent_command turns typed directions into moves that are
 * made in the graph at once and queued in `unconfirmed`, where map_check_line can have the oldest
 * taken back. The first arrival sets room_data, and from then on typed directions no longer move
 * the player. Changes to the graph are written with map_save.
 */
#include "map/mapper.h"

#include <algorithm>
#include <charconv>

#include "app/panes.h"
#include "base/client.h"
#include "base/screen.h"
#include "interp/data_text.h"
#include "interp/parser.h"
#include "lua/lua_events.h"
#include "map/map_draw.h"
#include "session/session_record.h"
#include "triggers/actions.h"
#include "triggers/lists.h"

namespace quorle {

// The delete stands here because it needs the complete MapData; code that only holds the pointer
// can do with a declaration.
void MapDataDeleter::operator()(MapData* data) const {
    delete data;
}

namespace {

// The most moves kept for undoing: older ones count as made.
constexpr std::size_t MAX_UNCONFIRMED = 50;

// Takes 12 or "12"; a fraction, zero, a negative number or an empty string is no room. Zero has to
// be refused because it stands for "not known" in `current` and in an exit's `to`.
std::optional<RoomId> room_number(const nlohmann::json& value) {
    RoomId id = 0;
    if (value.is_number_integer()) {
        id = value.get<RoomId>();
    } else if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), id);
        // The whole string must be the number: "12a" stops at the "a" and is refused instead of
        // passing for room 12.
        if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    } else {
        return std::nullopt;
    }
    return id > 0 ? std::optional<RoomId>(id) : std::nullopt;
}

// Coordinates as games send them: {x, y, z} (any case), [x, y, z], or "x,y,z" with an area
// number in front ("area,x,y,z").
std::optional<Coords> coords_of(const nlohmann::json& c) {
    auto signed_of = [](const nlohmann::json& v) -> std::optional<int> {
        if (v.is_number_integer()) return v.get<int>();
        if (!v.is_string()) return std::nullopt;
        const std::string& s = v.get_ref<const std::string&>();
        int n = 0;
        const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), n);
        if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
        return n;
    };
    std::vector<std::optional<int>> parts;
    if (c.is_object()) {
        for (const char* key : {"x", "y", "z"}) {
            std::string upper(1, static_cast<char>(key[0] - 'a' + 'A'));
            const auto it = c.contains(key) ? c.find(key) : c.find(upper);
            // A missing axis counts as 0, so {x: 3, y: 4} is 3,4,0. An axis that is there but
            // unreadable gives an empty part, which makes the check at the end refuse the whole
            // position.
            parts.push_back(it == c.end() ? std::optional<int>(0) : signed_of(*it));
        }
    } else if (c.is_array()) {
        for (const auto& v : c)
            parts.push_back(signed_of(v));
    } else if (c.is_string()) {
        const std::string& s = c.get_ref<const std::string&>();
        // `<=` lets the loop see an empty piece after a last comma: "1,2," gives three parts, the
        // third unreadable, and is refused. With no comma left, `comma` is the string's size and
        // `at` passes it, which ends the loop.
        for (std::size_t at = 0; at <= s.size();) {
            const std::size_t comma = std::min(s.find(',', at), s.size());
            parts.push_back(signed_of(s.substr(at, comma - at)));
            at = comma + 1;
        }
        // "7,1,2,3" loses its 7 and becomes 1,2,3. The area part is dropped unread, so it need not
        // be a number. Only the string form has it; an array of four is refused.
        if (parts.size() == 4) parts.erase(parts.begin());
    }
    if (parts.size() != 3 || !parts[0] || !parts[1] || !parts[2]) return std::nullopt;
    return Coords{*parts[0], *parts[1], *parts[2]};
}

// The first key that holds a string wins; keys with other values are passed over, and empty text
// means none was found.
std::string text_field(const nlohmann::json& info, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const auto it = info.find(key);
        if (it != info.end() && it->is_string()) return it->get<std::string>();
    }
    return {};
}

// A room no report has described yet, only exits that lead there.
bool reported(const Room& room) {
    return !room.name.empty();
}

// A room as a report gives it: the exits the report names replace the room's (keeping their
// locks); a room an exit leads to that is not known yet is made with the way back, which its own
// report corrects if the game says otherwise.
void take_report(Client& client, MapData& map, RoomId id, const nlohmann::json& info) {
    const Room* known = map.graph.find(id);
    // A game may report the room again and again (a look, a flood): what is already saved is
    // not written again.
    const std::optional<Room> before = known ? std::optional<Room>(*known) : std::nullopt;
    // From here `room` is the live entry of the graph, edited in place, which is why `before` had
    // to be a copy.
    Room& room = map.graph.touch(id);
    std::vector<const Room*> changed;
    // Name and area are set whenever their key is there, so an empty text clears them. Environment
    // and coordinates are replaced only by a usable value.
    if (info.contains("name") || info.contains("NAME"))
        room.name = text_field(info, {"name", "NAME"});
    if (info.contains("area") || info.contains("AREA"))
        room.area = text_field(info, {"area", "AREA"});
    const std::string environment =
        text_field(info, {"environment", "terrain", "ENVIRONMENT", "TERRAIN"});
    if (!environment.empty()) room.environment = environment;
    for (const char* key : {"coords", "COORDS"})
        if (info.contains(key))
            if (const auto c = coords_of(info[key])) room.coords = c;
    const nlohmann::json* exits = nullptr;
    for (const char* key : {"exits", "EXITS"})
        if (info.contains(key) && info[key].is_object()) exits = &info[key];
    if (exits) {
        // The exits are built anew and swapped in whole, so an exit the report no longer names
        // disappears from the room.
        std::map<std::string, MapExit, std::less<>> fresh;
        for (const auto& [word, to] : exits->items()) {
            const std::string_view dir = direction_name(word);
            // Known directions are stored under the one name direction_name gives, so that
            // reports, typed moves and #mapper commands all find the same exit. Other words are
            // kept as they are.
            const std::string command = dir.empty() ? word : std::string(dir);
            MapExit& exit = fresh[command];
            // An exit whose target cannot be read is still an exit: it is kept with 0, leading
            // nowhere known.
            exit.to = room_number(to).value_or(0);
            const auto old = room.exits.find(command);
            if (old != room.exits.end()) exit.locked = old->second.locked;
        }
        room.exits = std::move(fresh);
    }
    if (!before || !before->same_as(room)) changed.push_back(&room);
    for (const auto& [command, exit] : room.exits) {
        const std::string_view back = opposite_direction(command);
        // No way back is made for an exit without a target, one that leads back into its own room,
        // or a command that has no opposite.
        if (!exit.to || exit.to == id || back.empty()) continue;
        const Room* target = map.graph.find(exit.to);
        // A target that its own report has described is left alone, as that report knows its exits
        // better than a guess; so is one that has an exit this way already.
        if (target && (reported(*target) || target->exits.count(back))) continue;
        Room& next = map.graph.touch(exit.to);
        next.exits[std::string(back)].to = id;
        changed.push_back(&next);
        // Only a room made just now gets a guessed place and area. From 3,4,0 a step of 1,0,0 puts
        // it at 4,4,0.
        if (target) continue;
        if (room.coords) {
            if (const auto step = direction_step(command))
                next.coords = Coords{room.coords->x + step->x, room.coords->y + step->y,
                                     room.coords->z + step->z};
        }
        next.area = room.area;
    }
    if (!changed.empty()) map_save(client, map, changed);
}

// Both go together: a walk is under way exactly while walk_next is below the number of steps.
void stop_walk(MapData& map) {
    map.walk.clear();
    map.walk_next = 0;
}

std::string room_label(const MapData& map, RoomId id) {
    const Room* room = map.graph.find(id);
    std::string label = "ROOM " + std::to_string(id);
    if (room && !room->name.empty()) label += " (" + as_data(room->name) + ")";
    return label;
}

// The next step of the walk goes out; it runs as typed, so an alias may stand for a door.
void take_step(Client& client, Session* session, MapData& map) {
    // The command is copied first, because the line it runs may itself change or clear the walk.
    // walk_next stays where it is until map_arrived sees the room the step led to.
    const std::string command = map.walk[map.walk_next].command;
    run_input_line(client, command, session);
}

// The area has to match too, since two areas may use the same coordinates. A room without
// coordinates is never found.
Room* find_at(MapGraph& graph, const std::string& area, const Coords& at) {
    for (auto& [id, room] : graph.rooms)
        if (room.coords && *room.coords == at && room.area == area) return &room;
    return nullptr;
}

// Makes the move's change to the graph; the rooms it changed are written.
void apply_move(Client& client, MapData& map, WalkedMove& move) {
    // Needs move.from to be in the graph. Fills in the rest of `move` as it goes, which is the
    // record revert_move works from.
    Room* from = map.graph.find(move.from);
    const auto known = from->exits.find(move.dir);
    // An exit that leads to a room of the graph is simply followed: `changed` stays false, so
    // there is nothing to write now and nothing to take back later.
    if (known != from->exits.end() && map.graph.find(known->second.to)) {
        move.to = known->second.to;
        return;
    }
    // The exit is there but its target is not known. It is kept whole, lock included, so that
    // undoing can put it back.
    if (known != from->exits.end()) move.exit_before = known->second;
    Room* to = nullptr;
    const std::optional<Coords> step = direction_step(move.dir);
    std::optional<Coords> at;
    if (step && from->coords)
        at =
            Coords{from->coords->x + step->x, from->coords->y + step->y, from->coords->z + step->z};
    // A room already at that place in the same area is linked instead of a second one being made,
    // so walking in a circle closes it. From 0,0,0 a step of 1,0,0 looks for a room at 1,0,0.
    if (at) to = find_at(map.graph, from->area, *at);
    if (!to) {
        const RoomId id = map.graph.next_free_id();
        to = &map.graph.touch(id);
        from = map.graph.find(move.from);  // the table may have moved
        to->coords = at;
        to->area = from->area;
        move.made_room = true;
    }
    move.to = to->id;
    move.changed = true;
    // Only the target is set, so an exit that was there keeps its lock.
    from->exits[move.dir].to = to->id;
    const std::string back(opposite_direction(move.dir));
    // An exit of `to` in that direction is left as it is, even when it leads elsewhere. Only one
    // added here is noted, so undoing removes no other.
    if (!back.empty() && !to->exits.count(back)) {
        to->exits[back].to = from->id;
        move.made_way_back = true;
    }
    map_save(client, map, {from, to});
}

// Moves must be reverted newest first, since a later one may start in a room that an earlier one
// made. The player is put back even when the move changed nothing in the graph.
void revert_move(Client& client, MapData& map, const WalkedMove& move) {
    map.current = move.from;
    Room* from = map.graph.find(move.from);
    if (!move.changed || !from) return;
    Room* to = map.graph.find(move.to);
    if (move.made_way_back && to) to->exits.erase(std::string(opposite_direction(move.dir)));
    if (move.exit_before)
        from->exits[move.dir] = *move.exit_before;
    else
        from->exits.erase(move.dir);
    if (move.made_room) {
        map.graph.rooms.erase(move.to);
        // The starting room is looked up again after the erase, and the removed room goes to the
        // store by its number, as it no longer exists in the graph.
        map_save(client, map, {map.graph.find(move.from)}, {move.to});
    } else {
        map_save(client, map, {from, to});
    }
}

// A direction the player typed: a known one, or a pathdir whose way back is a known one.
std::string move_direction(Session& session, std::string_view word) {
    const std::string_view dir = direction_name(word);
    if (!dir.empty()) return std::string(dir);
    const int found = list_find_exact(session.triggers.pathdirs, word);
    if (found < 0) return {};
    const ListNode& node = session.triggers.pathdirs.entries[static_cast<std::size_t>(found)];
    // The right side of a pathdir is its way back, so the move is the opposite of it: a word whose
    // right side is south counts as north. Without a known opposite the result is empty, which
    // means no move.
    return std::string(opposite_direction(node.right));
}

void room_changed(Client& client, Session* session) {
    // The map pane shows the active session only, so a move in another session changes no pane;
    // Lua hears of both.
    if (session == client.active_session) panes_provided_changed(client, MAP_PANE_SOURCE);
    lua_session_event(client, "room", session);
}

}  // namespace

MapData& map_of(Client& client, Session& session) {
    // From the mapper's first use on, a pane may show the map.
    if (!client.panes.provided.contains(MAP_PANE_SOURCE))
        client.panes.provided.emplace(MAP_PANE_SOURCE, map_pane_rows);
    if (!session.map.data) session.map.data.reset(new MapData);
    MapData& map = *session.map.data;
    if (map.opened) return map;
    // Set before the attempt, so a database that cannot be opened is tried, and complained about,
    // once and not at every use.
    map.opened = true;
    const std::string path =
        map_file_path(client.environment.value("XDG_DATA_HOME"), client.environment.value("HOME"),
                      map.name.empty() ? session.address : map.name);
    // Without a path the map lives in memory only: the store stays closed and map_save returns
    // without a word.
    if (path.empty()) return map;
    std::string error;
    if (!map.store.open(path, map.graph, error)) {
        map.broken = true;
        print_line(client,
                   "#MAPPER: " + path + " IS NOT A MAP DATABASE (" + error +
                       "); IT IS LEFT AS IT IS AND NOTHING IS SAVED.",
                   nullptr);
    }
    return map;
}

// Reads the data directly and not through map_of, so asking for the settings neither makes a map
// nor opens a database.
MapSettings map_settings(const Session& session) {
    const MapData* map = session.map.data.get();
    if (!map) return {};
    return {map->name, map->walking, map->fail_pattern, map->current};
}

std::vector<std::pair<std::string, std::string>> map_settings_commands(const Session& session) {
    // The current room is not among the commands; only map_restore_settings carries it over.
    const MapSettings set = map_settings(session);
    std::vector<std::pair<std::string, std::string>> commands;
    // The map first: walking starts a map that has no room yet.
    if (!set.name.empty()) commands.emplace_back("mapper open", set.name);
    if (!set.fail_pattern.empty()) commands.emplace_back("mapper fail", set.fail_pattern);
    if (set.walking) commands.emplace_back("mapper walk", "on");
    return commands;
}

void map_restore_settings(Client& client, Session& session, const MapSettings& settings) {
    // With nothing to take over, the session is left without map data and no database is opened.
    if (settings.name.empty() && !settings.walking && settings.fail_pattern.empty() &&
        !settings.current)
        return;
    session.map.data.reset(new MapData);
    MapData& map = *session.map.data;
    // The name has to be in place before map_of runs, because it decides which file is opened.
    map.name = settings.name;
    map.walking = settings.walking;
    map.fail_pattern = settings.fail_pattern;
    // Must be worked out again whenever `walking` or the pattern changes; #mapper walk and #mapper
    // fail do the same.
    session.map.watching_lines = map.walking && !map.fail_pattern.empty();
    map_of(client, session);
    // The room may be gone from the map as it was read; then the place stays unknown.
    if (map.graph.find(settings.current)) map.current = settings.current;
}

void map_save(Client& client, MapData& map, const std::vector<const Room*>& rooms,
              const std::vector<RoomId>& gone) {
    if (!map.store.is_open()) return;
    // The graph has changed already when this is called, and a failed write does not turn that
    // back: the change stays in memory.
    if (map.store.save(rooms, gone)) return;
    print_line(client, "#MAPPER: THE MAP WAS NOT SAVED: " + map.store.error() + ".", nullptr);
}

void map_gmcp_room(Client& client, Session* session, const nlohmann::json& info) {
    if (!session || !info.is_object() || !info.contains("num")) return;
    const std::optional<RoomId> id = room_number(info["num"]);
    if (!id) return;
    MapData& map = map_of(client, *session);
    // The report is taken first, so that the room exists and has its name when map_arrived prints
    // it.
    take_report(client, map, *id, info);
    map_arrived(client, session, *id);
}

void map_msdp(Client& client, Session* session, const nlohmann::json& variables) {
    if (!session) return;
    bool moved = false;
    bool touched = false;
    MapData* map = session->map.data.get();
    for (auto it = variables.begin(); it != variables.end(); ++it) {
        const std::string& key = it.key();
        if (key != "ROOM" && key.rfind("ROOM_", 0) != 0) continue;
        // The map is fetched only once a room variable turns up, so other MSDP traffic never opens
        // one.
        if (!map) map = &map_of(client, *session);
        touched = true;
        if (key == "ROOM" && it.value().is_object()) {
            // A whole ROOM table replaces what was gathered before. JSON objects are walked in key
            // order, so "ROOM" comes before any "ROOM_..." of the same message and does not wipe
            // it out.
            map->msdp = it.value();
            moved = true;
        } else if (key != "ROOM") {
            // Single variables are gathered under the names the table uses: 5 is the length of
            // "ROOM_", so ROOM_NAME is kept as NAME.
            map->msdp[key.substr(5)] = it.value();
            moved = moved || key == "ROOM_VNUM";
        }
    }
    if (!touched || !map->msdp.contains("VNUM")) return;
    const std::optional<RoomId> id = room_number(map->msdp["VNUM"]);
    if (!id) return;
    take_report(client, *map, *id, map->msdp);
    // Only ROOM or ROOM_VNUM counts as arriving. A message with just ROOM_EXITS updates the room
    // last named and leaves the walk alone.
    if (moved) map_arrived(client, session, *id);
}

void map_arrived(Client& client, Session* session, RoomId room) {
    MapData& map = *session->map.data;
    // Compared before `current` is overwritten; a repeated report of the same room still counts
    // for the walk but is not announced.
    const bool changed = map.current != room;
    map.current = room;
    map.room_data = true;
    if (map.walk_next < map.walk.size()) {
        const RoomId expected = map.walk[map.walk_next].room;
        if (room != expected) {
            print_line(client,
                       "#MAPPER GOTO STOPPED: IN " + room_label(map, room) + ", NOT " +
                           room_label(map, expected) + " AS EXPECTED.",
                       session);
            // With two steps, a report of the first one's room sends the second, and a report of
            // the second one's room ends the walk. A report of another room stops it, as the
            // remaining steps would start from the wrong place.
            stop_walk(map);
        } else if (++map.walk_next == map.walk.size()) {
            print_line(client, "#MAPPER: ARRIVED AT " + room_label(map, room) + ".", session);
            stop_walk(map);
        } else {
            take_step(client, session, map);
        }
    }
    // The step just taken ran an input line, which may have closed the session.
    if (changed && !session->closed) room_changed(client, session);
}

void map_start_walk(Client& client, Session* session, std::vector<PathStep> steps) {
    MapData& map = map_of(client, *session);
    // A new walk replaces one under way, and an empty list of steps just ends it. The first step
    // is taken at index 0, which this call sets.
    stop_walk(map);
    if (steps.empty()) return;
    if (!map.room_data) {
        // Nothing will tell where each step led: the steps go out at once, as a speedwalk while
        // speedwalks are walked.
        std::string line;
        for (const PathStep& step : steps)
            line += (line.empty() ? "" : ";") + step.command;
        run_input_line(client, client.switches.speedwalk_on ? path_as_speedwalk(steps) : line,
                       session);
        return;
    }
    map.walk = std::move(steps);
    take_step(client, session, map);
}

void map_walk(Client& client, Session& session, const std::string& dir) {
    MapData& map = map_of(client, session);
    // Moves from an unknown place are ignored, as there is no room to link from.
    if (!map.graph.find(map.current)) return;
    WalkedMove move;
    move.from = map.current;
    move.dir = dir;
    apply_move(client, map, move);
    map.current = move.to;
    // Moves that only followed a known exit are queued as well: each answer of the game is matched
    // to the oldest move, so leaving some out would shift the count.
    map.unconfirmed.push_back(std::move(move));
    if (map.unconfirmed.size() > MAX_UNCONFIRMED) map.unconfirmed.pop_front();
    room_changed(client, &session);
}

void map_undo_move(Client& client, Session& session) {
    MapData& map = map_of(client, session);
    if (map.unconfirmed.empty()) return;
    // The moves made after the failed one were made from the wrong room: they are taken back
    // and made again from where the player really is.
    std::vector<WalkedMove> later(map.unconfirmed.begin() + 1, map.unconfirmed.end());
    // With moves A, B and C waiting and A failed, C, B and A are reverted in that order; then B
    // and C are made again from where A began.
    for (auto it = map.unconfirmed.rbegin(); it != map.unconfirmed.rend(); ++it)
        revert_move(client, map, *it);
    map.unconfirmed.clear();
    for (const WalkedMove& again : later) {
        WalkedMove move;
        move.from = map.current;
        // Only the direction is taken over: from another room the same step may lead to, or make,
        // a different one. The new moves wait for their answers again.
        move.dir = again.dir;
        apply_move(client, map, move);
        map.current = move.to;
        map.unconfirmed.push_back(std::move(move));
    }
    room_changed(client, &session);
}

void map_sent_command(Client& client, Session* session, std::string_view word,
                      std::string_view args) {
    MapData* map = session ? session->map.data.get() : nullptr;
    // Once the game reports rooms, the reports say where the player is, and counting typed moves
    // as well would move twice. A direction word with arguments is not a move.
    if (!map || !map->walking || map->room_data || !args.empty()) return;
    const std::string dir = move_direction(*session, word);
    if (!dir.empty()) map_walk(client, *session, dir);
}

void map_check_line(Client& client, Session* session, std::string_view line) {
    MapData* map = session ? session->map.data.get() : nullptr;
    // The cheap tests come first, as this may run for every line. Each matching line takes back
    // one move.
    if (!map || !map->walking || map->fail_pattern.empty() || map->unconfirmed.empty()) return;
    std::string expanded;
    expand_pattern(client, map->fail_pattern, expanded, session);
    if (pattern_matches(line, expanded)) map_undo_move(client, *session);
}

std::vector<std::string> map_pane_rows(Client& client, int rows, int columns) {
    Session* session = client.active_session;
    // Only reads what is there: a session that has not used the mapper gets no map from being
    // shown. At least one row is needed for the resize below.
    if (!session || session->closed || !session->map.data || rows < 1) return {};
    const MapData& map = *session->map.data;
    // A room takes 4 columns and 2 rows, with no gap needed after the last: 43 by 13 characters
    // hold 11 by 7 rooms, since 44 / 4 is 11 and 14 / 2 is 7.
    std::vector<std::string> block =
        draw_map(map.graph, map.current, (columns + 1) / 4, (rows + 1) / 2, client.screen.utf8);
    // The pane gets exactly `rows` lines: a shorter block is filled up with empty ones, a longer
    // one is cut.
    block.resize(static_cast<std::size_t>(rows));
    return block;
}

}  // namespace quorle
