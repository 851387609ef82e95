// The mapper on a map the size of the large crowd-sourced ones: N rooms (30 000) in 60 areas,
// each area a grid joined to the next by a portal. Reports loading the map from its database,
// the memory the loaded map adds, planning a goto across every area, and drawing the block
// around the player; and floods of server lines with a Room.Info every 10th line.
//
//   build/map_bench [rooms, 30000] [areas, 60]
#include <poll.h>
#include <sys/socket.h>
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

#include "base/client.h"
#include "bench_support.h"
#include "map/map_draw.h"
#include "map/map_graph.h"
#include "map/map_store.h"
#include "session/connection.h"
#include "session/pipeline.h"
#include "session/session_record.h"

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

std::string room_info(int n, bool walking) {
    const int num = walking ? n : 1;
    return "\xff\xfa\xc9Room.Info {\"num\":" + std::to_string(num) + ",\"name\":\"Room " +
           std::to_string(num) +
           "\",\"area\":\"Flood\",\"exits\":{\"w\":" + std::to_string(num - 1) +
           ",\"e\":" + std::to_string(num + 1) + "}}\xff\xf0";
}

// A flood of `lines` server lines through a real session, with a Room.Info after every 10th
// (each a new room while `walking`, else the same one again; none when `reports` is false):
// CPU per line, and the longest read-and-process pass, which is what a key typed during the
// flood waits for at most.
void flood(const std::string& folder, int lines, bool reports, bool walking) {
    bench::CountingPlatform platform;
    Client client(platform);
    client.environment.set("XDG_DATA_HOME", folder);
    int server_fd = -1;
    Session* s = bench::add_socket_pair_session(client, "flood", server_fd);
    s->address = walking ? "walk" : "same";
    std::string stream = "\xff\xfb\xc9";
    for (int i = 1; i <= lines; ++i) {
        stream += "You see the flood line number " + std::to_string(i) + " go by.\r\n";
        if (reports && i % 10 == 0) stream += room_info(i / 10, walking);
    }
    double longest = 0;
    auto serve = [&] {
        pollfd p{s->link.socket, POLLIN, 0};
        while (buffered_input(*s) > 0 || ::poll(&p, 1, 0) > 0) {
            const auto start = Clock::now();
            process_session_input(client, s);
            longest = std::max(longest, ms_since(start));
        }
        char sink[65536];
        while (::recv(server_fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    };
    const double cpu_start = bench::cpu_seconds();
    constexpr std::size_t CHUNK = 16384;
    for (std::size_t at = 0; at < stream.size(); at += CHUNK) {
        const std::size_t len = std::min(CHUNK, stream.size() - at);
        if (::write(server_fd, stream.data() + at, len) != static_cast<ssize_t>(len)) return;
        serve();
    }
    const double cpu = bench::cpu_seconds() - cpu_start;
    std::printf("flood of %d lines, %s: %.2f us CPU per line, longest pass %.2f ms\n", lines,
                !reports  ? "no room reports"
                : walking ? "a new room every 10th line"
                          : "the same room every 10th line",
                cpu * 1e6 / lines, longest);
    ::close(server_fd);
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
    const double plan_cpu_start = bench::cpu_seconds();
    for (int i = 0; i < PLANS; ++i) {
        const auto start = Clock::now();
        const auto path_found = find_path(graph, from, to);
        const double ms = ms_since(start);
        worst = std::max(worst, ms);
        total += ms;
        steps = path_found ? path_found->size() : 0;
    }
    const double plan_cpu_ms = (bench::cpu_seconds() - plan_cpu_start) * 1000 / PLANS;
    std::printf(
        "goto planning across the map (%zu steps): %.2f ms mean, %.2f ms worst, "
        "%.2f ms CPU each (target <= 10)\n",
        steps, total / PLANS, worst, plan_cpu_ms);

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
    for (const auto& [reports, walking] : {std::pair{false, false}, {true, false}, {true, true}})
        flood(folder, 200000, reports, walking);
    std::filesystem::remove_all(folder);
    return 0;
}
