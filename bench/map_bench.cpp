// The mapper on a map the size of the large crowd-sourced ones: N rooms (30 000) in 60 areas,
// each area a grid joined to the next by a portal. Reports loading the map from its database,
// the memory the loaded map adds, planning a goto across every area, and drawing the block
// around the player.
//
//   build/map_bench [rooms, 30000] [areas, 60]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "map/map_draw.h"
#include "map/map_graph.h"
#include "map/map_store.h"

namespace {

using namespace quorle;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long resident_kb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Area a holds rooms a*per+1 .. (a+1)*per on a grid `side` wide; every room links to its four
// neighbours, most diagonals too; the area's last room has a portal to the next area's first.
MapGraph generated(int rooms, int areas) {
    MapGraph g;
    const int per = rooms / areas;
    const int side = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(per))));
    for (int a = 0; a < areas; ++a) {
        const RoomId base = static_cast<RoomId>(a) * per;
        for (int i = 0; i < per; ++i) {
            Room& room = g.touch(base + i + 1);
            const int x = i % side, y = i / side;
            room.name = "Room " + std::to_string(i) + " of area " + std::to_string(a);
            room.area = "Area " + std::to_string(a);
            room.environment = i % 7 == 0 ? "forest" : "road";
            room.coords = Coords{x, -y, 0};
            room.weight = 1 + (i % 5 == 0);
            auto link = [&](const char* dir, int dx, int dy) {
                const int nx = x + dx, ny = y + dy, j = ny * side + nx;
                if (nx >= 0 && nx < side && ny >= 0 && j < per) room.exits[dir].to = base + j + 1;
            };
            link("n", 0, -1);
            link("s", 0, 1);
            link("e", 1, 0);
            link("w", -1, 0);
            if (i % 3 == 0) link("se", 1, 1);
            if (i % 11 == 0) room.exits["w"].to = 0;  // not explored yet
        }
        if (a + 1 < areas) g.rooms[base + per].exits["enter portal"].to = base + per + 1;
    }
    return g;
}

}  // namespace

int main(int argc, char** argv) {
    const int rooms = argc > 1 ? std::atoi(argv[1]) : 30000;
    const int areas = argc > 2 ? std::atoi(argv[2]) : 60;
    char folder[] = "/tmp/quorle-map-bench-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    const std::string path = std::string(folder) + "/big.db";
    // The map is made in a child, so that the memory it took is not there for the load to reuse.
    const pid_t child = ::fork();
    if (child == 0) {
        MapStore store;
        MapGraph empty;
        std::string error;
        if (store.open(path, empty, error) && store.replace_all(generated(rooms, areas))) _exit(0);
        std::fprintf(stderr, "map_bench: cannot write %s: %s\n", path.c_str(), error.c_str());
        _exit(1);
    }
    int status = 1;
    if (child < 0 || ::waitpid(child, &status, 0) != child || status != 0) return 1;
    std::printf("map of %d rooms in %d areas, %.1f MB on disk\n", rooms, areas,
                std::filesystem::file_size(path) / 1e6);

    const long before_kb = resident_kb();
    MapStore store;
    MapGraph graph;
    std::string error;
    const auto load_start = Clock::now();
    if (!store.open(path, graph, error)) return 1;
    const double load_ms = ms_since(load_start);
    const long added_kb = resident_kb() - before_kb;
    std::printf("load: %.1f ms (target <= 500), memory added: %.1f MB (target <= 30)\n", load_ms,
                added_kb / 1024.0);

    // From a corner of the first area to the far corner of the last: every area is crossed.
    const RoomId from = 1, to = static_cast<RoomId>(rooms / areas) * areas - 7;
    constexpr int PLANS = 20;
    double worst = 0, total = 0;
    std::size_t steps = 0;
    for (int i = 0; i < PLANS; ++i) {
        const auto start = Clock::now();
        const auto path_found = find_path(graph, from, to);
        const double ms = ms_since(start);
        worst = std::max(worst, ms);
        total += ms;
        steps = path_found ? path_found->size() : 0;
    }
    std::printf(
        "goto planning across the map (%zu steps): %.2f ms mean, %.2f ms worst "
        "(target <= 10)\n",
        steps, total / PLANS, worst);

    constexpr int DRAWS = 1000;
    const auto draw_start = Clock::now();
    std::size_t drawn = 0;
    for (int i = 0; i < DRAWS; ++i)
        drawn += draw_map(graph, 1 + (i * 37) % rooms, 11, 7, i % 2 == 0).size();
    std::printf("drawing the 11x7 block: %.3f ms each (target <= 1), %zu rows\n",
                ms_since(draw_start) / DRAWS, drawn);
    // What each room report costs on disk: one room and its exits written in a transaction.
    constexpr int WRITES = 2000;
    const auto write_start = Clock::now();
    for (int i = 0; i < WRITES; ++i) {
        Room& room = graph.rooms[1 + (i * 13) % rooms];
        room.note = std::to_string(i);
        store.save({&room});
    }
    std::printf("a room report written: %.1f us each\n", ms_since(write_start) * 1000 / WRITES);
    std::filesystem::remove_all(folder);
    return 0;
}
