// One session's scrollback under a line that never ends: M megabytes without a line end, then
// 20 000 ordinary lines, fed through the real pipeline from the session's socket. Prints what
// the scrollback holds (lines and bytes) and the heap left in use after each part, and the CPU
// time of each.
//
// Usage: long_line_bench [megabytes, default 100]

#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "base/client.h"
#include "bench_support.h"
#include "scrollback/scrollback.h"
#include "session/connection.h"
#include "session/pipeline.h"
#include "session/session_record.h"

namespace {

using namespace quorle;
using quorle::bench::CountingPlatform;
using quorle::bench::cpu_seconds;

void serve(Client& client, Session* s) {
    pollfd p{s->link.socket, POLLIN, 0};
    while (buffered_input(*s) > 0 || ::poll(&p, 1, 0) > 0)
        process_session_input(client, s);
}

// Writes `total` bytes made by `piece` through the socket, serving the session as it goes.
template <typename Piece>
bool feed(Client& client, Session* s, int server_fd, std::size_t total, Piece piece) {
    std::string chunk;
    for (std::size_t sent = 0; sent < total;) {
        chunk.clear();
        while (chunk.size() < 16384)
            chunk += piece();
        const std::size_t n = std::min(chunk.size(), total - sent);
        if (::write(server_fd, chunk.data(), n) != static_cast<ssize_t>(n)) return false;
        serve(client, s);
        sent += n;
    }
    return true;
}

void report(const char* what, const Session* s, std::size_t heap_before, double cpu) {
    const LineRing& ring = s->scrollback.lines;
    std::printf("%-28s lines held %6zu  scrollback bytes %10zu  heap grew %10ld  cpu %.2f s\n",
                what, ring.size(), ring.bytes_allocated(),
                static_cast<long>(mallinfo2().uordblks) - static_cast<long>(heap_before), cpu);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    CountingPlatform platform;
    Client client(platform);
    int server_fd = -1;
    Session* s = bench::add_socket_pair_session(client, "bench", server_fd);
    if (s == nullptr) return 2;
    const std::size_t heap_before = mallinfo2().uordblks;

    double cpu = cpu_seconds();
    const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789 ";
    if (!feed(client, s, server_fd, megabytes << 20, [&] { return letters; })) return 3;
    char label[64];
    std::snprintf(label, sizeof label, "%zu MB without a line end", megabytes);
    report(label, s, heap_before, cpu_seconds() - cpu);

    cpu = cpu_seconds();
    int i = 0;
    const std::string end = "\r\n";
    if (!feed(client, s, server_fd, 1, [&] { return end; })) return 3;
    const std::size_t ordinary = 20000 * 60;
    if (!feed(client, s, server_fd, ordinary, [&] {
            char line[64];
            std::snprintf(line, sizeof line, "An ordinary line of the game, number %08d ......\r\n",
                          i++);
            return std::string(line);
        }))
        return 3;
    report("then 20 000 ordinary lines", s, heap_before, cpu_seconds() - cpu);
    ::close(server_fd);
    return 0;
}
