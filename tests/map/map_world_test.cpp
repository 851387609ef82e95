// The mapper against a loopback game of our own: a small world (a grid, a door that closes, a
// one-way exit, a portal, a loft up a ladder, a slide that moves the player) that reports rooms
// by GMCP, by MSDP or not at all. Mapping, goto, and the map's storage and sharing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "map/map_store.h"
#include "map/mapper.h"
#include "session/relay_fixture.h"
#include "support/scratch_dir.h"

namespace quorle::test {
namespace {

enum class Reports { gmcp, msdp, none };

struct WorldRoom {
    const char* name;
    const char* area;
    Coords at;
    std::map<std::string, RoomId> exits;
};

//   1 Gate   - 2 Road   - 3 Door  - 11 Tower (12 Loft above)
//   4 Field  - 5 Square - 6 Hall       (3 s / 6 n is a door)
//   7 Pond   - 8 Slide  - 9 Garden -> 10 Shed (one way; its portal leads to the tower)
// Whoever enters the slide lands in the pond.
const std::map<RoomId, WorldRoom> WORLD = {
    {1, {"Gate", "Town", {0, 2, 0}, {{"e", 2}, {"s", 4}}}},
    {2, {"Road", "Town", {1, 2, 0}, {{"w", 1}, {"e", 3}, {"s", 5}}}},
    {3, {"Door", "Town", {2, 2, 0}, {{"w", 2}, {"s", 6}, {"e", 11}}}},
    {4, {"Field", "Town", {0, 1, 0}, {{"n", 1}, {"e", 5}, {"s", 7}}}},
    {5, {"Square", "Town", {1, 1, 0}, {{"n", 2}, {"w", 4}, {"e", 6}, {"s", 8}}}},
    {6, {"Hall", "Town", {2, 1, 0}, {{"n", 3}, {"w", 5}, {"s", 9}}}},
    {7, {"Pond", "Town", {0, 0, 0}, {{"n", 4}, {"e", 8}}}},
    {8, {"Slide", "Town", {1, 0, 0}, {{"w", 7}, {"n", 5}, {"e", 9}}}},
    {9, {"Garden", "Town", {2, 0, 0}, {{"n", 6}, {"w", 8}, {"e", 10}}}},
    {10, {"Shed", "Town", {3, 0, 0}, {{"enter portal", 11}}}},
    {11, {"Tower", "Tower", {3, 2, 0}, {{"w", 3}, {"u", 12}}}},
    {12, {"Loft", "Tower", {3, 2, 1}, {{"d", 11}}}},
};

std::string gmcp_room(RoomId id) {
    const WorldRoom& r = WORLD.at(id);
    nlohmann::json info = {{"num", id},
                           {"name", r.name},
                           {"area", r.area},
                           {"environment", "city"},
                           {"coords", {{"x", r.at.x}, {"y", r.at.y}, {"z", r.at.z}}},
                           {"exits", r.exits}};
    return "\xff\xfa\xc9Room.Info " + info.dump() + "\xff\xf0";
}

std::string msdp_room(RoomId id) {
    const WorldRoom& r = WORLD.at(id);
    auto var = [](const std::string& name, const std::string& value) {
        return "\x01" + name + "\x02" + value;
    };
    std::string exits;
    for (const auto& [dir, to] : r.exits)
        exits += var(dir, std::to_string(to));
    const std::string coords = var("X", std::to_string(r.at.x)) + var("Y", std::to_string(r.at.y)) +
                               var("Z", std::to_string(r.at.z));
    const std::string room = var("VNUM", std::to_string(id)) + var("NAME", r.name) +
                             var("AREA", r.area) + var("TERRAIN", "city") +
                             "\x01"
                             "COORDS\x02\x03" +
                             coords + "\x04" +
                             "\x01"
                             "EXITS\x02\x03" +
                             exits + "\x04";
    return "\xff\xfa\x45\x01ROOM\x02\x03" + room + "\x04\xff\xf0";
}

// The game: a player in a room, and what it answers to each line.
class World {
  public:
    explicit World(Reports reports, const std::filesystem::path& data) : reports_(reports) {
        t.client.environment.set("XDG_DATA_HOME", data.string());
        t.type("#session game {" + server.address() + "}");
        EXPECT_TRUE(server.wait_for_connections(1));
        s = find_session(t.client, "game");
        if (reports == Reports::gmcp) {
            deliver("\xff\xfb\xc9");
            EXPECT_TRUE(server.wait_for_text("Comm.Channel 1\"]\xff\xf0"));
        } else if (reports == Reports::msdp) {
            deliver("\xff\xfb\x45");
            EXPECT_TRUE(server.wait_for_text("\xff\xfd\x45"));
        }
        read_ = server.received().size();
        deliver(arrived());
        t.out();
    }

    // The player types a line; the game answers every line it was sent.
    std::string type(const std::string& line) {
        t.type(line);
        serve();
        return t.out();
    }
    // Answers lines until the client sends no more: during a walk the next step goes out only
    // once the room report of the last one came.
    void serve() {
        for (;;) {
            const std::uint64_t total = s->link.bytes_sent;
            ASSERT_TRUE(
                server.wait_for([&](const std::string& got) { return got.size() >= total; }));
            const std::string got = server.received();
            const std::size_t end = got.find("\r\n", read_);
            if (end == std::string::npos) return;
            const std::string command = got.substr(read_, end - read_);
            read_ = end + 2;
            sent += command + ";";
            deliver(answer(command));
        }
    }
    void deliver(const std::string& bytes) {
        server.send(bytes);
        ASSERT_TRUE(wait_for_bytes(s->link.socket, static_cast<int>(bytes.size())));
        while (bytes_waiting(s->link.socket) > 0 || buffered_input(*s) > 0)
            if (process_session_input(t.client, s) != 0) break;
    }
    MapData& map() { return *s->map.data; }

    TestClient t;
    LoopbackServer server;
    Session* s = nullptr;
    RoomId here = 1;
    bool door_closed = false;
    std::string sent;  // every line the game got, each followed by ';'

  private:
    std::string report(RoomId id) const {
        return reports_ == Reports::gmcp   ? gmcp_room(id)
               : reports_ == Reports::msdp ? msdp_room(id)
                                           : "";
    }
    // Games that report rooms are told apart by their reports alone: only the game that sends
    // nothing names the room in a line.
    std::string arrived() const {
        const std::string title = std::string("[") + WORLD.at(here).name + "]\r\n";
        return reports_ == Reports::none ? title : report(here);
    }
    std::string answer(const std::string& command) {
        if (command == "look") return arrived();
        const auto& exits = WORLD.at(here).exits;
        const auto exit = exits.find(command);
        const bool door = (here == 3 && command == "s") || (here == 6 && command == "n");
        if (exit == exits.end()) return "Alas, you cannot go that way.\r\n" + report(here);
        if (door && door_closed) return "The door is closed.\r\n" + report(here);
        here = exit->second;
        std::string text;
        if (here == 8) {
            text = "You slide west into the pond.\r\n";
            here = 7;
        }
        return text + arrived();
    }

    Reports reports_;
    std::size_t read_ = 0;
};

// Every room of the map: id, name, area, coordinates and exits, one line each.
std::string described(const MapGraph& graph) {
    std::map<RoomId, const Room*> rooms;
    for (const auto& [id, room] : graph.rooms)
        rooms[id] = &room;
    std::ostringstream out;
    for (const auto& [id, room] : rooms) {
        out << id << " " << room->name << " " << room->area;
        if (room->coords)
            out << " " << room->coords->x << "," << room->coords->y << "," << room->coords->z;
        for (const auto& [command, exit] : room->exits)
            out << " " << command << ">" << exit.to << (exit.locked ? "!" : "");
        out << "\n";
    }
    return out.str();
}

// Visits every room the player can reach (the slide is never reached: it throws the player out).
const char* const TOUR[] = {"e", "e", "e", "u", "d", "w", "s", "s", "e", "enter portal",
                            "w", "w", "s", "w", "s", "e", "n", "n"};

std::string toured(World& w) {
    for (const char* step : TOUR)
        w.type(step);
    return described(w.map().graph);
}

const char* const MAPPED =
    "1 Gate Town 0,2,0 e>2 s>4\n"
    "2 Road Town 1,2,0 e>3 s>5 w>1\n"
    "3 Door Town 2,2,0 e>11 s>6 w>2\n"
    "4 Field Town 0,1,0 e>5 n>1 s>7\n"
    "5 Square Town 1,1,0 e>6 n>2 s>8 w>4\n"
    "6 Hall Town 2,1,0 n>3 s>9 w>5\n"
    "7 Pond Town 0,0,0 e>8 n>4\n"
    // Never entered: known from its neighbours, each way back as they lead there.
    "8  Town 1,0,0 e>9 n>5 w>7\n"
    "9 Garden Town 2,0,0 e>10 n>6 w>8\n"
    "10 Shed Town 3,0,0 enter portal>11\n"
    "11 Tower Tower 3,2,0 u>12 w>3\n"
    "12 Loft Tower 3,2,1 d>11\n";

class MapWorld : public ::testing::Test {
  protected:
    ScratchDir data{"map-world"};
    std::string file(const std::string& name) const { return (data.path() / name).string(); }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

TEST_F(MapWorld, GmcpReportsBuildTheGraphOfTheWorld) {
    World w(Reports::gmcp, data.path());
    EXPECT_EQ(toured(w), MAPPED);
    EXPECT_EQ(w.map().current, 1);
    EXPECT_EQ(w.type("#mapper where"), "#MAPPER: ROOM 1 {Gate} IN AREA {Town}\n\r");
}

TEST_F(MapWorld, MsdpReportsMapTheSameWorld) {
    World gmcp(Reports::gmcp, data.path() / "g");
    World msdp(Reports::msdp, data.path() / "m");
    toured(gmcp);
    EXPECT_EQ(toured(msdp), MAPPED);
    EXPECT_EQ(map_to_json(msdp.map().graph), map_to_json(gmcp.map().graph));
}

TEST_F(MapWorld, GotoWalksStepByStepStopsWhereItMustAndGoesOn) {
    World w(Reports::gmcp, data.path());
    toured(w);
    w.sent.clear();
    EXPECT_EQ(w.type("#mapper path Loft"), "#MAPPER PATH: {3eu}\n\r");
    EXPECT_EQ(w.type("#mapper goto Loft"), "#MAPPER: ARRIVED AT ROOM 12 (Loft).\n\r");
    EXPECT_EQ(w.sent, "e;e;e;u;");
    EXPECT_EQ(w.here, 12);
    EXPECT_EQ(w.type("#mapper goto door"), "#MAPPER: ARRIVED AT ROOM 3 (Door).\n\r");

    // The door is shut: the first step leaves the player where they were.
    w.door_closed = true;
    w.sent.clear();
    EXPECT_EQ(w.type("#mapper goto 9"),
              "#MAPPER GOTO STOPPED: IN ROOM 3 (Door), NOT ROOM 6 (Hall) AS EXPECTED.\n\r"
              "The door is closed.\r\n");
    EXPECT_EQ(w.sent, "s;");

    // Around it, past the hall made dear: the slide throws the player into the pond.
    w.type("#mapper lock s");
    w.type("#mapper weight 5 6");
    w.sent.clear();
    EXPECT_EQ(w.type("#mapper goto Garden"),
              "#MAPPER GOTO STOPPED: IN ROOM 7 (Pond), NOT ROOM 8 AS EXPECTED.\n\r"
              "You slide west into the pond.\r\n");
    EXPECT_EQ(w.sent, "w;s;s;");

    // With the slide locked the walk goes on from the pond, the dear way.
    w.type("#mapper lock 8");
    w.sent.clear();
    EXPECT_EQ(w.type("#mapper goto Garden"), "#MAPPER: ARRIVED AT ROOM 9 (Garden).\n\r");
    EXPECT_EQ(w.sent, "n;e;e;s;");
    EXPECT_EQ(w.type("#mapper goto 99"), "#MAPPER: NO ROOM {99}.\n\r");
    // Both ways into the garden locked: the shed behind it cannot be reached.
    w.type("#mapper lock 6");
    EXPECT_EQ(w.type("#mapper goto Gate"), "#MAPPER: ARRIVED AT ROOM 1 (Gate).\n\r");
    EXPECT_EQ(w.type("#mapper goto Shed"), "#MAPPER: NO WAY TO {Shed}.\n\r");
}

TEST_F(MapWorld, StopEndsAWalkBeforeItsEnd) {
    World w(Reports::gmcp, data.path());
    toured(w);
    w.t.type("#mapper goto Loft");
    w.t.type("#mapper stop");
    w.serve();
    EXPECT_EQ(w.here, 2) << "the one step already sent is all that is walked";
    EXPECT_EQ(w.map().current, 2);
}

TEST_F(MapWorld, WalkingMapsAGameThatSendsNothingAndUndoesAFailedMove) {
    World w(Reports::none, data.path());
    w.type("#action {^[%1]} {#mapper name %1}");
    w.type("#mapper walk on");
    w.type("#mapper fail {Alas, you cannot go that way.}");
    for (const char* step : {"look", "e", "e", "n", "s", "w", "n", "w", "s", "s"})
        w.type(step);
    // The move north from the door failed and left nothing; the square's way north found the
    // road by its place on the grid.
    EXPECT_EQ(described(w.map().graph),
              "1 Gate  0,0,0 e>2 s>6\n"
              "2 Road  1,0,0 e>3 s>5 w>1\n"
              "3 Door  2,0,0 s>4 w>2\n"
              "4 Hall  2,-1,0 n>3 w>5\n"
              "5 Square  1,-1,0 e>4 n>2\n"
              "6 Field  0,-1,0 n>1 s>7\n"
              "7 Pond  0,-2,0 n>6\n");
    EXPECT_EQ(w.map().current, 7);

    // Without room reports a goto goes out as one speedwalk.
    w.sent.clear();
    w.type("#mapper goto Door");
    EXPECT_EQ(w.sent, "n;n;e;e;");
    EXPECT_EQ(w.map().current, 3);
    // With speedwalks off the steps go as commands of their own.
    w.type("#speedwalk");
    w.sent.clear();
    w.type("#mapper goto Pond");
    EXPECT_EQ(w.sent, "w;w;s;s;");
    EXPECT_EQ(w.map().current, 7);
}

TEST_F(MapWorld, AFailedMoveInASpeedwalkRedoesTheMovesAfterIt) {
    World w(Reports::none, data.path());
    w.type("#mapper walk on");
    w.type("#mapper fail {Alas, you cannot go that way.}");
    // "n" fails at the gate: the "e" after it was made from the gate, not from north of it.
    w.t.type("nes");
    w.serve();
    EXPECT_EQ(described(w.map().graph),
              "1   0,0,0 e>2\n"
              "2   1,0,0 s>3 w>1\n"
              "3   1,-1,0 n>2\n");
}

TEST_F(MapWorld, TheMapIsSavedAndExportImportExportIsIdentical) {
    const std::string first = file("first.json");
    const std::string second = file("second.json");
    {
        World w(Reports::gmcp, data.path());
        w.type("#mapper open town");
        toured(w);
        w.type("#mapper note {the well is here}");
        w.type("#mapper lock e");
        EXPECT_EQ(w.type("#mapper export " + first),
                  "#MAPPER: 12 ROOMS WRITTEN TO {" + first + "}.\n\r");
        EXPECT_EQ(w.type("#mapper find well"), "#ROOM 1 {Gate} {Town}\n\r");
        w.type("#mapper open shared");
        EXPECT_EQ(w.type("#mapper import " + first),
                  "#MAPPER: 12 ROOMS READ FROM {" + first + "}.\n\r");
        w.type("#mapper export " + second);
    }
    EXPECT_EQ(read(second), read(first));
    EXPECT_NE(read(first).find("\"note\": \"the well is here\""), std::string::npos);
    // A client started afresh reads both maps from their databases.
    for (const std::string name : {"town", "shared"}) {
        World again(Reports::gmcp, data.path());
        again.type("#mapper open " + name);
        const std::string third = file(name + ".json");
        again.type("#mapper export " + third);
        EXPECT_EQ(read(third), read(first)) << name;
    }
}

TEST_F(MapWorld, AFileThatIsNoDatabaseIsLeftAsItIs) {
    const std::filesystem::path maps = data.path() / "quorle" / "maps";
    std::filesystem::create_directories(maps);
    const std::string garbage(3000, 'x');
    std::ofstream(maps / "bad.db") << garbage;
    World w(Reports::gmcp, data.path());
    const std::string said = w.type("#mapper open bad");
    EXPECT_NE(said.find("IS NOT A MAP DATABASE"), std::string::npos) << said;
    w.type("e");
    EXPECT_EQ(read((maps / "bad.db").string()), garbage);
    EXPECT_EQ(w.map().current, 2) << "the map still works, in memory";
}

TEST_F(MapWorld, MalformedJsonIsRefusedAndChangesNothing) {
    World w(Reports::gmcp, data.path());
    w.type("e");
    const std::string before = map_to_json(w.map().graph);
    const char* const bad[] = {
        "{\"quorle_map\": 1, \"rooms\": [",
        "[1, 2]",
        "{\"quorle_map\": 2, \"rooms\": []}",
        "{\"quorle_map\": 1, \"rooms\": [{\"name\": \"no id\"}]}",
        "{\"quorle_map\": 1, \"rooms\": [{\"id\": 1}, {\"id\": 1}]}",
        "{\"quorle_map\": 1, \"rooms\": [{\"id\": 1, \"exits\": {\"n\": \"two\"}}]}",
        "{\"quorle_map\": 1, \"rooms\": [{\"id\": 1, \"coords\": [1, 2]}]}",
        "{\"quorle_map\": 1, \"rooms\": [{\"id\": 1, \"locked_exits\": [\"n\"]}]}",
        "{\"quorle_map\": 1, \"rooms\": [{\"id\": 1, \"weight\": 0}]}",
        "{\"quorle_map\": 1, \"rooms\": [{\"id\": 1, \"name\": 5}]}",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        std::ofstream(file("bad.json")) << text;
        const std::string said = w.type("#mapper import " + file("bad.json"));
        EXPECT_EQ(said.rfind("#MAPPER: {" + file("bad.json") + "} IS NOT A MAP: ", 0), 0u) << said;
        EXPECT_NE(said.find("; NOTHING CHANGED."), std::string::npos) << said;
        EXPECT_EQ(map_to_json(w.map().graph), before);
    }
    EXPECT_EQ(w.type("#mapper import " + file("missing.json")),
              "#MAPPER: COULD NOT READ {" + file("missing.json") + "}.\n\r");
}

TEST_F(MapWorld, TheDrawnMapAndThePathRecordersWordStillItsOwn) {
    World w(Reports::gmcp, data.path());
    w.type("e");
    EXPECT_EQ(w.type("#mapper"),
              "[ ]-[@]-[ ]\n\r"
              " |   |\n\r"
              "[ ] [ ]\n\r");
    // #map and its abbreviation still record a move of the path; #mapp is the mapper's.
    w.type("#pathdir {n} {s}");
    w.type("#map n");
    w.type("#ma n");
    EXPECT_EQ(w.type("#path"), "#Path:  n n \n\r");
    EXPECT_EQ(w.type("#mapp"), w.type("#mapper"));
}

TEST_F(MapWorld, LuaSeesTheRoomThePathAndEachMove) {
    World w(Reports::gmcp, data.path());
    w.type(
        "#lua {quorle.on('room', function(s) local r = quorle.map.current(s) "
        "quorle.echo('moved to ' .. r.name .. ' ' .. r.exits.w) end)}");
    EXPECT_EQ(w.type("e"), "moved to Road 1\n\r");
    EXPECT_EQ(
        w.type("#lua {local walk, steps = quorle.map.path(2, 1) "
               "quorle.echo(walk .. ' ' .. steps[1].room .. ' ' .. quorle.map.room(1).area)}"),
        "w 1 Town\n\r");
    EXPECT_EQ(w.type("#lua {quorle.echo(tostring(quorle.map.path(2, 42)))}"), "nil\n\r");
}

TEST_F(MapWorld, UpkeepCommandsChangeTheMapAndSayWhatTheyDid) {
    World w(Reports::gmcp, data.path());
    w.type("e");
    struct Step {
        const char* typed;
        const char* shown;
    };
    const Step steps[] = {
        {"#mapper info",
         "#ROOM 2 {Road} AREA {Town} ENVIRONMENT {city} COORDS 1,2,0 WEIGHT 1 NOTE {}\n\r"
         "#EXITS: {e} 3, {s} 5, {w} 1\n\r"},
        {"#mapper link {climb tree} 1", "#MAPPER: {climb tree} LEADS TO ROOM 1.\n\r"},
        {"#mapper link north 3", "#MAPPER: {n} LEADS TO ROOM 3.\n\r"},
        {"#mapper link n 99", "#Syntax: #mapper link {direction or command} {room id}\n\r"},
        {"#mapper lock e", "#MAPPER: EXIT {e} LOCKED.\n\r"},
        {"#mapper info",
         "#ROOM 2 {Road} AREA {Town} ENVIRONMENT {city} COORDS 1,2,0 WEIGHT 1 NOTE {}\n\r"
         "#EXITS: {climb tree} 1, {e} 3 LOCKED, {n} 3, {s} 5, {w} 1\n\r"},
        {"#mapper path 3", "#MAPPER PATH: {n}\n\r"},
        {"#mapper unlink north", "#MAPPER: EXIT {n} REMOVED.\n\r"},
        {"#mapper unlink north", "#MAPPER: NO EXIT {n} HERE.\n\r"},
        {"#mapper path 3", "#MAPPER: NO WAY TO {3}.\n\r"},
        {"#mapper unlock e", "#MAPPER: EXIT {e} UNLOCKED.\n\r"},
        {"#mapper weight 0", "#Syntax: #mapper weight {1..1000000} [room id]\n\r"},
        {"#mapper weight 3", "#MAPPER: WEIGHT OF ROOM 2 IS 3.\n\r"},
        {"#mapper delete 3", "#MAPPER: ROOM 3 DELETED.\n\r"},
        {"#mapper info 3", "#MAPPER: NO ROOM {3}.\n\r"},
        {"#mapper info",
         "#ROOM 2 {Road} AREA {Town} ENVIRONMENT {city} COORDS 1,2,0 WEIGHT 3 NOTE {}\n\r"
         "#EXITS: {climb tree} 1, {e} ?, {s} 5, {w} 1\n\r"},
        {"#mapper find nothing like it", "#MAPPER: NO ROOM FOUND.\n\r"},
        {"#mapper find town",
         "#ROOM 1 {Gate} {Town}\n\r#ROOM 2 {Road} {Town}\n\r#ROOM 4 {} {Town}\n\r"
         "#ROOM 5 {} {Town}\n\r"},
        {"#mapper here 1", ""},
        {"#mapper where", "#MAPPER: ROOM 1 {Gate} IN AREA {Town}\n\r"},
        {"#mapper frobnicate",
         "#Syntax: #mapper [goto|stop|path|find|where|info|note|name|lock|unlock|weight|link|"
         "unlink|delete|export|import|walk|fail|here|open] ...\n\r"},
    };
    for (const Step& step : steps)
        EXPECT_EQ(w.type(step.typed), step.shown) << step.typed;
}

TEST_F(MapWorld, WhatTheGameNamedIsShownAsTextOnly) {
    World w(Reports::gmcp, data.path());
    w.deliver(
        "\xff\xfa\xc9Room.Info {\"num\":40,\"name\":\"Trap\\u001b[2J\","
        "\"area\":\"A\\u001b]0;title\\u0007\",\"exits\":{}}\xff\xf0");
    for (const char* command : {"#mapper where", "#mapper info", "#mapper find trap"}) {
        const std::string shown = w.type(command);
        EXPECT_EQ(shown.find("\x1b[2J"), std::string::npos) << command;
        EXPECT_EQ(shown.find("\x1b]0;"), std::string::npos) << command;
        EXPECT_NE(shown.find("Trap"), std::string::npos) << command;
    }
}

}  // namespace
}  // namespace quorle::test
