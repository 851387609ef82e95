// #mapper and its words.
#include "map/mapper_command.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "base/client.h"
#include "base/screen.h"
#include "interp/data_text.h"
#include "interp/scanner.h"
#include "map/map_draw.h"
#include "map/mapper.h"
#include "reader/reader.h"
#include "session/session_record.h"

namespace quorle {

namespace {

// The block #mapper draws, in rooms.
constexpr int DRAWN_COLUMNS = 11;
constexpr int DRAWN_ROWS = 7;
// At most this many rooms are listed by find, and tried as goto's goal.
constexpr std::size_t MAX_FOUND = 20;

// What each #mapper word is handed. `rest` is a view into the command's argument text, so a Call
// must not outlive it.
struct Call {
    Client& client;
    Session* session;
    MapData& map;
    std::string_view rest;
    std::string next() {
        std::string word;
        // take_argument gives the length it used up, so the following call starts at the next
        // argument.
        rest.remove_prefix(take_argument(client, rest, word, false));
        return word;
    }
    std::string all() {
        std::string text;
        // Leaves `rest` as it is, so it comes last: for "link n 12" next() gives the direction and
        // then all() gives the room.
        take_argument(client, rest, text, true);
        return text;
    }
    void say(const std::string& text) const { print_line(client, text, session); }
};

// The whole text must be a number, so "12a" and empty text give none. Zero and negative numbers
// pass; callers look the room up or check the range.
std::optional<RoomId> number_of(std::string_view text) {
    RoomId id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return id;
}

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Only `text` is lowered here, so the part must come in lowered. An empty part is found in every
// text, which makes #mapper find without words match all rooms.
bool contains(const std::string& text, const std::string& lowered_part) {
    return lower(text).find(lowered_part) != std::string::npos;
}

// Rooms that a goal names: its number; else rooms of that name; else those whose name or note
// holds it. By id, at most MAX_FOUND.
std::vector<RoomId> rooms_named(const MapGraph& graph, const std::string& goal) {
    // A goal that reads as a number is only ever a room's number: when there is no such room,
    // names and notes are not tried.
    if (const auto id = number_of(goal)) {
        if (graph.find(*id)) return {*id};
        return {};
    }
    const std::string part = lower(goal);
    std::vector<RoomId> exact, partly;
    for (const auto& [id, room] : graph.rooms) {
        if (lower(room.name) == part)
            exact.push_back(id);
        else if (contains(room.name, part) || contains(room.note, part))
            partly.push_back(id);
    }
    std::vector<RoomId>& found = exact.empty() ? partly : exact;
    // Sorted before the cut, so that the rooms kept are those with the lowest numbers.
    std::sort(found.begin(), found.end());
    if (found.size() > MAX_FOUND) found.resize(MAX_FOUND);
    return found;
}

// The cheapest path to any room the goal names.
std::optional<std::vector<PathStep>> path_to(Call& c, const std::string& goal) {
    std::optional<std::vector<PathStep>> best;
    // One path search for each room found, MAX_FOUND at most. No result means that none of them
    // can be reached; an empty path means that the player stands in one.
    for (RoomId id : rooms_named(c.map.graph, goal)) {
        auto path = find_path(c.map.graph, c.map.current, id);
        if (path && (!best || path->size() < best->size())) best = std::move(path);
    }
    return best;
}

// Tells the player itself when the place is unknown, so callers just return.
bool need_room(Call& c) {
    if (c.map.graph.find(c.map.current)) return true;
    c.say("#MAPPER: WHERE THE PLAYER IS IS NOT KNOWN.");
    return false;
}

// Shared by goto and path. Without a result the reason has been told already, and callers must not
// add another message.
std::optional<std::vector<PathStep>> planned(Call& c, const std::string& goal) {
    if (goal.empty()) {
        c.say("#Syntax: #mapper goto|path {room id|name|note}");
        return std::nullopt;
    }
    if (!need_room(c)) return std::nullopt;
    // Looked up before searching for a path, so that a mistyped goal is told apart from a room
    // that cannot be reached.
    if (rooms_named(c.map.graph, goal).empty()) {
        c.say("#MAPPER: NO ROOM {" + goal + "}.");
        return std::nullopt;
    }
    auto path = path_to(c, goal);
    if (!path) c.say("#MAPPER: NO WAY TO {" + goal + "}.");
    return path;
}

void draw(Call& c) {
    if (!need_room(c)) return;
    // A reader cannot use a drawn block: the room and its exits are told in words instead.
    if (reader_on(c.client)) {
        for (const std::string& line : describe_map(c.map.graph, c.map.current))
            c.say(as_data(line));
        return;
    }
    for (const std::string& row : draw_map_trimmed(c.map.graph, c.map.current, DRAWN_COLUMNS,
                                                   DRAWN_ROWS, c.client.screen.utf8))
        c.say(row);
}

void go(Call& c) {
    auto path = planned(c, c.all());
    if (!path) return;
    // A path without steps is a success, not a failure: the player is in the goal room.
    if (path->empty()) {
        c.say("#MAPPER: ALREADY THERE.");
        return;
    }
    map_start_walk(c.client, c.session, std::move(*path));
}

void show_path(Call& c) {
    const auto path = planned(c, c.all());
    if (path) c.say("#MAPPER PATH: {" + path_as_speedwalk(*path) + "}");
}

void find(Call& c) {
    // Unlike a goto goal, this also looks in the area, and treats a number as plain text.
    const std::string part = lower(c.all());
    std::vector<const Room*> found;
    for (const auto& [id, room] : c.map.graph.rooms)
        if (contains(room.name, part) || contains(room.area, part) || contains(room.note, part))
            found.push_back(&room);
    // The walk over the graph promises no order by number, so the rooms are sorted before the
    // first ones are listed.
    std::sort(found.begin(), found.end(), [](auto a, auto b) { return a->id < b->id; });
    if (found.empty()) c.say("#MAPPER: NO ROOM FOUND.");
    for (std::size_t i = 0; i < found.size() && i < MAX_FOUND; ++i)
        c.say("#ROOM " + std::to_string(found[i]->id) + " {" + as_data(found[i]->name) + "} {" +
              as_data(found[i]->area) + "}");
    // With 25 rooms found, 20 are listed and this says 5 more.
    if (found.size() > MAX_FOUND)
        c.say("#MAPPER: " + std::to_string(found.size() - MAX_FOUND) + " MORE.");
}

void where(Call& c) {
    if (!need_room(c)) return;
    const Room& room = *c.map.graph.find(c.map.current);
    c.say("#MAPPER: ROOM " + std::to_string(room.id) + " {" + as_data(room.name) + "} IN AREA {" +
          as_data(room.area) + "}");
}

void info(Call& c) {
    const std::string which = c.all();
    // Without an argument the current room is meant. Text that is not a number becomes 0 and ends
    // in the same message as an unknown room.
    const RoomId id = which.empty() ? c.map.current : number_of(which).value_or(0);
    const Room* room = c.map.graph.find(id);
    if (!room) {
        c.say("#MAPPER: NO ROOM {" + which + "}.");
        return;
    }
    std::string coords = "none";
    if (room->coords)
        coords = std::to_string(room->coords->x) + "," + std::to_string(room->coords->y) + "," +
                 std::to_string(room->coords->z);
    // What the game named is shown as text only.
    c.say("#ROOM " + std::to_string(room->id) + " {" + as_data(room->name) + "} AREA {" +
          as_data(room->area) + "} ENVIRONMENT {" + as_data(room->environment) + "} COORDS " +
          coords + " WEIGHT " + std::to_string(room->weight) + (room->locked ? " LOCKED" : "") +
          " NOTE {" + as_data(room->note) + "}");
    std::string exits;
    for (const auto& [command, exit] : room->exits) {
        if (!exits.empty()) exits += ", ";
        // A target of 0 is an exit whose other end is not known, shown as "?".
        exits += "{" + as_data(command) + "} " + (exit.to ? std::to_string(exit.to) : "?") +
                 (exit.locked ? " LOCKED" : "");
    }
    c.say("#EXITS: " + (exits.empty() ? std::string("none") : exits));
}

// The current room, or null after need_room has told the player why there is none.
Room* here(Call& c) {
    return need_room(c) ? c.map.graph.find(c.map.current) : nullptr;
}

void save_here(Call& c, Room& room, const std::string& said) {
    map_save(c.client, c.map, {&room});
    c.say("#MAPPER: " + said);
}

void note(Call& c) {
    if (Room* room = here(c)) {
        // Empty text clears the note.
        room->note = c.all();
        save_here(c, *room, "NOTE OF ROOM " + std::to_string(room->id) + " SET.");
    }
}

void name(Call& c) {
    // A name taken from a server line keeps its text, not the marks that fence it off.
    std::string text = c.all();
    strip_data_marks_in_place(text);
    // While mapping by walking, the name belongs to the room of the oldest move the game has not
    // answered yet: that is the room whose title line is being read.
    RoomId id = c.map.current;
    // With moves to rooms 4 and 5 waiting, the first name goes to 4 and the next to 5. Taking the
    // move off the queue confirms it: a failure line after that undoes the move to 5, not the one
    // to 4.
    if (!c.map.unconfirmed.empty()) {
        id = c.map.unconfirmed.front().to;
        c.map.unconfirmed.pop_front();
    }
    Room* room = c.map.graph.find(id);
    if (!room) {
        // Called only for its message; the result makes no difference here.
        need_room(c);
        return;
    }
    room->name = text;
    map_save(c.client, c.map, {room});
}

void lock(Call& c, bool locked) {
    Room* room = here(c);
    if (!room) return;
    const std::string dir = c.all();
    // A number that is a room picks that room; any other text, even a number without a room, goes
    // on to be looked up as an exit of the current room.
    if (const auto id = number_of(dir); id && c.map.graph.find(*id)) room = c.map.graph.find(*id);
    // Empty text means the current room. So "lock" locks the room the player is in, "lock 12"
    // locks room 12 if there is one, and "lock n" locks an exit.
    if (dir.empty() || room->id == number_of(dir)) {
        room->locked = locked;
        save_here(c, *room,
                  "ROOM " + std::to_string(room->id) + (locked ? " LOCKED." : " UNLOCKED."));
        return;
    }
    const std::string_view known = direction_name(dir);
    const auto exit = room->exits.find(known.empty() ? dir : std::string(known));
    if (exit == room->exits.end()) {
        c.say("#MAPPER: NO EXIT {" + dir + "} HERE.");
        return;
    }
    exit->second.locked = locked;
    save_here(c, *room, "EXIT {" + exit->first + "}" + (locked ? " LOCKED." : " UNLOCKED."));
}

void weight(Call& c) {
    // The weight is taken off first; what is left is the room, or nothing for the current one.
    const std::string text = c.next();
    const std::string which = c.all();
    Room* room = which.empty() ? here(c) : c.map.graph.find(number_of(which).value_or(0));
    const auto n = number_of(text);
    // The upper limit also makes the cast to int below fit. A room that was named but not found
    // gets the syntax line; a missing current room was told by here() already, so that case
    // returns silently further down.
    if (!n || *n < 1 || *n > 1000000 || (!room && !which.empty())) {
        c.say("#Syntax: #mapper weight {1..1000000} [room id]");
        return;
    }
    if (!room) return;
    room->weight = static_cast<int>(*n);
    save_here(c, *room, "WEIGHT OF ROOM " + std::to_string(room->id) + " IS " + text + ".");
}

// Gives the key under which an exit is stored. It has to be the same as for room reports and typed
// moves, or one direction could end up as two exits.
std::string exit_command(const std::string& dir) {
    const std::string_view known = direction_name(dir);
    return known.empty() ? dir : std::string(known);
}

void link(Call& c) {
    Room* room = here(c);
    if (!room) return;
    const std::string dir = c.next();
    const std::string target = c.all();
    const auto to = number_of(target);
    if (dir.empty() || !to || !c.map.graph.find(*to)) {
        c.say("#Syntax: #mapper link {direction or command} {room id}");
        return;
    }
    // The exit is replaced whole, so a lock it had is gone. Only this direction is linked; the
    // target room gets no way back.
    room->exits[exit_command(dir)] = MapExit{*to, false};
    save_here(c, *room, "{" + exit_command(dir) + "} LEADS TO ROOM " + target + ".");
}

void unlink(Call& c) {
    Room* room = here(c);
    if (!room) return;
    const std::string dir = exit_command(c.all());
    // Only the exit of the current room goes; one that leads here from the other side stays.
    if (room->exits.erase(dir) == 0) {
        c.say("#MAPPER: NO EXIT {" + dir + "} HERE.");
        return;
    }
    save_here(c, *room, "EXIT {" + dir + "} REMOVED.");
}

void remove(Call& c) {
    const std::string which = c.all();
    const auto id = number_of(which);
    if (!id || !c.map.graph.find(*id)) {
        c.say("#MAPPER: NO ROOM {" + which + "}.");
        return;
    }
    c.map.graph.rooms.erase(*id);
    // Exits that led there lead nowhere known now.
    std::vector<const Room*> changed;
    // Rooms do not know which exits lead to them, so all of them are gone through.
    for (auto& [other, room] : c.map.graph.rooms) {
        bool touched = false;
        for (auto& [command, exit] : room.exits)
            if (exit.to == *id) {
                // The exit itself stays, lock included, and a later walk through it can link it to
                // a room again.
                exit.to = 0;
                touched = true;
            }
        if (touched) changed.push_back(&room);
    }
    if (c.map.current == *id) c.map.current = 0;
    // The deletion and the cleared exits are saved by one call, so the database never holds one
    // without the other.
    map_save(c.client, c.map, changed, {*id});
    c.say("#MAPPER: ROOM " + which + " DELETED.");
}

void export_map(Call& c) {
    const std::string file = c.all();
    std::ofstream out(file, std::ios::binary);
    // The flush brings write errors to light before success is told; without it a full disk might
    // show only when the stream is closed.
    if (file.empty() || !(out << map_to_json(c.map.graph)) || !out.flush()) {
        c.say("#MAPPER: COULD NOT WRITE {" + file + "}.");
        return;
    }
    c.say("#MAPPER: " + std::to_string(c.map.graph.rooms.size()) + " ROOMS WRITTEN TO {" + file +
          "}.");
}

void import_map(Call& c) {
    const std::string file = c.all();
    std::ifstream in(file, std::ios::binary);
    if (file.empty() || !in) {
        c.say("#MAPPER: COULD NOT READ {" + file + "}.");
        return;
    }
    std::stringstream text;
    text << in.rdbuf();
    // Read into a graph of its own, so that a bad file or a failed write leaves the current map as
    // it was.
    MapGraph read;
    std::string error;
    if (!map_from_json(text.str(), read, error)) {
        c.say("#MAPPER: {" + file + "} IS NOT A MAP: " + error + "; NOTHING CHANGED.");
        return;
    }
    // The database goes first and memory follows only if that worked, so the two cannot part.
    // Without an open database the import is kept in memory alone.
    if (c.map.store.is_open() && !c.map.store.replace_all(read)) {
        c.say("#MAPPER: THE MAP WAS NOT SAVED: " + c.map.store.error() + "; NOTHING CHANGED.");
        return;
    }
    c.map.graph = std::move(read);
    // The room keeps its number only if the new map has it; otherwise the player's place is
    // unknown.
    if (!c.map.graph.find(c.map.current)) c.map.current = 0;
    c.say("#MAPPER: " + std::to_string(c.map.graph.rooms.size()) + " ROOMS READ FROM {" + file +
          "}.");
}

void walk_setting(Call& c) {
    const std::string value = c.all();
    // Anything but on and off, empty text included, only shows the setting.
    if (value != "on" && value != "off") {
        c.say(std::string("#MAPPER WALK: ") + (c.map.walking ? "on" : "off"));
        return;
    }
    c.map.walking = value == "on";
    // Lines need checking only while walking is on and there is a pattern; map_check_line asks for
    // both as well.
    c.session->map.watching_lines = c.map.walking && !c.map.fail_pattern.empty();
    // An empty map gets room 1 at 0,0,0 to start from. A map with rooms is not given a new one:
    // until the player's place is set, map_walk ignores the moves.
    if (c.map.walking && !c.map.graph.find(c.map.current) && c.map.graph.rooms.empty()) {
        Room& first = c.map.graph.touch(1);
        first.coords = Coords{};
        c.map.current = 1;
        map_save(c.client, c.map, {&first});
    }
    c.say(std::string("#MAPPER: MAPPING BY WALKING IS ") + (c.map.walking ? "ON." : "OFF."));
}

void fail_setting(Call& c) {
    // An empty pattern is allowed and ends the watching for failed moves.
    c.map.fail_pattern = c.all();
    c.session->map.watching_lines = c.map.walking && !c.map.fail_pattern.empty();
    c.say("#MAPPER: A FAILED MOVE IS {" + c.map.fail_pattern + "}.");
}

void set_here(Call& c) {
    const std::string which = c.all();
    const auto id = number_of(which);
    if (!id || !c.map.graph.find(*id)) {
        c.say("#MAPPER: NO ROOM {" + which + "}.");
        return;
    }
    c.map.current = *id;
    // The waiting moves led to the old place, so a later failure line must not take the player
    // back along them. What they changed in the map stays.
    c.map.unconfirmed.clear();
}

void open_map(Call& c) {
    const std::string wanted = c.all();
    MapData& map = c.map;
    // The same map read again (a saved file read once more): the player has not moved.
    const RoomId here = wanted == map.name ? map.current : 0;
    // An empty name goes back to the file named after the game's address. The name is set only now
    // because the line above compares it with the old one.
    map.name = wanted;
    map.store.close();
    map.graph = {};
    map.current = 0;
    // map_of opens a database only while `opened` is false, so this is what makes it read the
    // newly named file below.
    map.opened = map.broken = false;
    map.unconfirmed.clear();
    map_of(c.client, *c.session);
    // The remembered room may be missing from the file as it is now; then the place stays unknown.
    if (map.graph.find(here)) map.current = here;
    c.say("#MAPPER: MAP " + (map.store.is_open() ? map.store.path() : std::string("(not saved)")) +
          ", " + std::to_string(map.graph.rooms.size()) + " ROOMS.");
}

using Word = void (*)(Call&);
struct WordEntry {
    std::string_view word;
    Word run;
};
constexpr WordEntry WORDS[] = {
    {"goto", go},
    {"stop",
     [](Call& c) {
         // Only the steps still to come are dropped; one already sent to the game is not taken
         // back.
         c.map.walk.clear();
         c.map.walk_next = 0;
         c.say("#MAPPER: WALK STOPPED.");
     }},
    {"path", show_path},
    {"find", find},
    {"where", where},
    {"info", info},
    {"note", note},
    {"name", name},
    {"lock", [](Call& c) { lock(c, true); }},
    {"unlock", [](Call& c) { lock(c, false); }},
    {"weight", weight},
    {"link", link},
    {"unlink", unlink},
    {"delete", remove},
    {"export", export_map},
    {"import", import_map},
    {"walk", walk_setting},
    {"fail", fail_setting},
    {"here", set_here},
    {"open", open_map},
};

}  // namespace

Session* cmd_mapper(Client& client, std::string& args, Session* session, std::string_view) {
    if (!session) {
        print_line(client, "#NO SESSION ACTIVE => NO MAP.", nullptr);
        return session;
    }
    std::string word;
    std::string_view rest = args;
    rest.remove_prefix(take_argument(client, rest, word, false));
    // A map named before the mapper's first use is the only one opened.
    if (word == "open" && !session->map.data) session->map.data.reset(new MapData);
    // For "open" map_of is left out, since it would first open the database of the old name or the
    // game's address; open_map calls it once the new name is set.
    MapData& map = word == "open" ? *session->map.data : map_of(client, *session);
    Call c{client, session, map, rest};
    if (word.empty()) {
        draw(c);
        return session;
    }
    // Words have to match in full; an abbreviation falls through to the syntax line.
    for (const WordEntry& entry : WORDS)
        if (entry.word == word) {
            entry.run(c);
            return session;
        }
    c.say(
        "#Syntax: #mapper [goto|stop|path|find|where|info|note|name|lock|unlock|weight|link|"
        "unlink|delete|export|import|walk|fail|here|open] ...");
    return session;
}

}  // namespace quorle
