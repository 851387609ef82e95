// The map on disk: a writer killed with SIGKILL in the middle of a walk leaves a database that
// opens and holds every room it had committed; the file names of maps.
#include "map/map_store.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/scratch_dir.h"

namespace quorle {
namespace {

// Room n of a walk east: named after its number, with the way back west.
Room walked_room(RoomId n) {
    Room room;
    room.id = n;
    room.name = "room " + std::to_string(n);
    room.area = "road";
    room.coords = Coords{static_cast<int>(n), 0, 0};
    if (n > 1) room.exits["w"].to = n - 1;
    return room;
}

// The child walks east for ever, saving each room with the exit that led there and telling the
// parent the number of every room once it is committed.
[[noreturn]] void walk_east(const std::string& path, int report) {
    MapStore store;
    MapGraph graph;
    std::string error;
    if (!store.open(path, graph, error)) _exit(2);
    for (RoomId n = 1;; ++n) {
        Room& room = graph.rooms[n] = walked_room(n);
        std::vector<const Room*> changed{&room};
        if (Room* before = graph.find(n - 1)) {
            before->exits["e"].to = n;
            changed.push_back(before);
        }
        if (!store.save(changed)) _exit(3);
        if (::write(report, &n, sizeof n) != sizeof n) _exit(4);
    }
}

TEST(MapStoreKilled, ADatabaseKilledMidWalkOpensWithEveryCommittedRoom) {
    test::ScratchDir dir("map-kill");
    const std::string path = (dir.path() / "maps" / "walk.db").string();
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        walk_east(path, pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    RoomId committed = 0;
    pollfd readable{pipe_fds[0], POLLIN, 0};
    while (committed < 300 && ::poll(&readable, 1, 5000) == 1) {
        RoomId n = 0;
        if (::read(pipe_fds[0], &n, sizeof n) != sizeof n) break;
        committed = n;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipe_fds[0]);
    ASSERT_GE(committed, 300) << "the walk did not get far";
    ASSERT_TRUE(WIFSIGNALED(status));

    MapStore store;
    MapGraph graph;
    std::string error;
    ASSERT_TRUE(store.open(path, graph, error)) << error;
    ASSERT_GE(graph.rooms.size(), static_cast<std::size_t>(committed));
    // Every room is whole: each one saved after the first has its way back, and the last one
    // before it leads on to it.
    for (RoomId n = 1; n <= static_cast<RoomId>(graph.rooms.size()); ++n) {
        const Room* room = graph.find(n);
        ASSERT_NE(room, nullptr) << n;
        EXPECT_EQ(room->name, "room " + std::to_string(n));
        if (n > 1) {
            EXPECT_EQ(room->exits.at("w").to, n - 1);
        }
        if (graph.find(n + 1)) {
            EXPECT_EQ(room->exits.at("e").to, n + 1) << n;
        }
    }
}

TEST(MapStoreLog, TheLogIsMovedIntoTheDatabaseOnceItHasGrownWithoutAnotherWrite) {
    test::ScratchDir dir("map-log");
    const std::filesystem::path path = dir.path() / "log.db";
    MapStore store;
    MapGraph graph;
    std::string error;
    ASSERT_TRUE(store.open(path.string(), graph, error)) << error;
    const auto empty = std::filesystem::file_size(path);
    // One change big enough to pass the log's mark by itself: its pages are in the log alone.
    std::vector<const Room*> rooms;
    for (RoomId n = 1; n <= 10000; ++n) {
        Room& room = graph.rooms[n] = walked_room(n);
        room.note = std::string(400, 'x');
        rooms.push_back(&room);
    }
    ASSERT_TRUE(store.save(rooms));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::filesystem::file_size(path) < 1000 * 4096 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(std::filesystem::file_size(path), 1000u * 4096) << "was " << empty;
}

TEST(MapFiles, NamedAfterTheGameInTheDataFolder) {
    struct Case {
        const char* data_home;
        const char* home;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"/data", "/home/p", "mud.example.org 4000", "/data/quorle/maps/mud.example.org_4000.db"},
        {"", "/home/p", "my-game", "/home/p/.local/share/quorle/maps/my-game.db"},
        {"relative", "/home/p", "a/../b", "/home/p/.local/share/quorle/maps/a_.._b.db"},
        {"/data", "", "..", "/data/quorle/maps/_...db"},
        {"", "", "x", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(map_file_path(c.data_home, c.home, c.name), c.expected) << c.name;
}

}  // namespace
}  // namespace quorle
