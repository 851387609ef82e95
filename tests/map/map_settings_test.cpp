// The mapper's settings (the map's name, mapping by walking, the failed-move pattern): written by
// #write and #writesession so that reading the file makes them again, and carried over by a
// reconnect together with where the player was.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "map/mapper.h"
#include "session/relay_fixture.h"
#include "support/scratch_dir.h"

namespace quorle {

void PrintTo(const MapSettings& s, std::ostream* out) {
    *out << "{" << s.name << ", " << s.walking << ", " << s.fail_pattern << ", " << s.current
         << "}";
}

namespace test {
namespace {

constexpr const char* FAILED = "^Alas, you cannot go %0.";

std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class MapSettingsTest : public RelayTest {
  protected:
    ScratchDir data{"map-settings"};
    Session* s = nullptr;
    void SetUp() override {
        client.environment.set("XDG_DATA_HOME", data.path().string());
        s = open("game");
        ASSERT_NE(s, nullptr);
    }
    // A game that sends no room data, mapped by walking: the start room, then one room east.
    void walk_east() {
        t.type("#mapper open town");
        t.type(std::string("#mapper fail {") + FAILED + "}");
        t.type("#mapper walk on");
        t.type("e");
        ASSERT_EQ(map_settings(*s), (MapSettings{"town", true, FAILED, 2}));
    }
    std::string file(const std::string& name) const { return (data.path() / name).string(); }
};

TEST_F(MapSettingsTest, WriteAndWritesessionSaveThemAndReadingTheFileMakesThemAgain) {
    walk_east();
    const std::string lines =
        "#mapper open {town}\n"
        "#mapper fail {^Alas, you cannot go %0.}\n"
        "#mapper walk {on}\n";
    for (const char* command : {"#write", "#writesession"}) {
        SCOPED_TRACE(command);
        t.type(std::string(command) + " {" + file("saved.rc") + "}");
        const std::string text = file_text(file("saved.rc"));
        EXPECT_NE(text.find(lines), std::string::npos) << text;
    }

    // Another session of the game reads the file: the same map, the same way of mapping.
    Session* other = open("other", 1);
    t.type("#read {" + file("saved.rc") + "}");
    const MapData& map = *other->map.data;
    EXPECT_EQ(map_settings(*other), (MapSettings{"town", true, FAILED, 0}));
    EXPECT_EQ(map.graph.rooms.size(), 2u) << "the town map read from its database";
    EXPECT_TRUE(other->map.watching_lines);

    // Read again where it was written, the player is still where they were.
    t.type("#game");
    t.type("#read {" + file("saved.rc") + "}");
    EXPECT_EQ(map_settings(*s), (MapSettings{"town", true, FAILED, 2}));
}

TEST_F(MapSettingsTest, NothingIsWrittenOfAMapperLeftAtItsDefaults) {
    t.type("#write {" + file("plain.rc") + "}");
    // Used, but nothing set: the map is the game's address, nobody walks.
    t.type("#mapper");
    t.type("#writesession {" + file("used.rc") + "}");
    for (const char* name : {"plain.rc", "used.rc"}) {
        const std::string text = file_text(file(name));
        EXPECT_EQ(text.find("#mapper"), std::string::npos) << name << ":\n" << text;
    }
}

TEST_F(MapSettingsTest, AReconnectCarriesThemAndAFailedMoveIsStillUndone) {
    walk_east();
    hang_up(s);
    t.type("#reconnect");
    ASSERT_TRUE(server.wait_for_connections(2));
    Session* again = find_session(client, "game");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(map_settings(*again), (MapSettings{"town", true, FAILED, 2}));
    ASSERT_NE(again->map.data, nullptr);
    EXPECT_EQ(again->map.data->graph.rooms.size(), 2u);

    // Walking maps on from the room the player was in, and the game's refusal undoes the move.
    t.type("n");
    EXPECT_EQ(again->map.data->current, 3);
    deliver(again, "Alas, you cannot go north.\r\n", 1);
    EXPECT_EQ(again->map.data->current, 2);
    EXPECT_EQ(again->map.data->graph.find(3), nullptr);
}

TEST_F(MapSettingsTest, AReconnectOfASessionThatNeverUsedTheMapperMakesNoMap) {
    hang_up(s);
    t.type("#reconnect");
    ASSERT_TRUE(server.wait_for_connections(2));
    Session* again = find_session(client, "game");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->map.data, nullptr);
}

}  // namespace
}  // namespace test
}  // namespace quorle
