// Floods of distinct names through the real telnet and out-of-band code: N MSDP messages of one
// new variable each, and N GMCP messages of one new package each, fed through one session's
// socket as a server would send them. For each flood it prints the CPU time, the time per
// message, the longest single read-and-process pass (what a keystroke would wait for), the heap
// the flood left in use and what the store holds. Each flood runs with the store's default
// bounds and with the bounds lifted, so that the cost of an update is seen to follow the update
// and not the size of the table.
//
// Usage: oob_flood_bench [N ...]   (default: 10000 20000 80000)

#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/client.h"
#include "bench_support.h"
#include "oob/oob_protocol.h"
#include "session/connection.h"
#include "session/pipeline.h"
#include "session/session_record.h"

namespace {

using namespace quorle;
using quorle::bench::CountingPlatform;
using quorle::bench::cpu_seconds;

std::size_t heap_in_use() {
    return mallinfo2().uordblks;
}

std::string msdp_message(int i) {
    return "\xff\xfa\x45\x01VAR" + std::to_string(i) + "\x02" + std::to_string(i) + "\xff\xf0";
}

std::string gmcp_message(int i) {
    return "\xff\xfa\xc9Pkg" + std::to_string(i) + ".Info {\"v\":" + std::to_string(i) +
           "}\xff\xf0";
}

struct Figures {
    double cpu = 0;
    double longest_pass_ms = 0;
    std::size_t traffic = 0;
    long heap_growth = 0;
    std::size_t names = 0;
    std::size_t bytes = 0;
};

// Serves what waits on the session's socket, timing each pass.
void serve(Client& client, Session* s, Figures& f) {
    pollfd p{s->link.socket, POLLIN, 0};
    while (buffered_input(*s) > 0 || ::poll(&p, 1, 0) > 0) {
        const auto start = std::chrono::steady_clock::now();
        process_session_input(client, s);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        f.longest_pass_ms = std::max(f.longest_pass_ms, ms);
    }
}

bool flood(int n, bool msdp, bool lifted, Figures& f) {
    CountingPlatform platform;
    Client client(platform);
    if (lifted) {
        client.oob.max_names = SIZE_MAX / 2;
        client.oob.max_bytes = SIZE_MAX / 2;
    }
    int server_fd = -1;
    Session* s = bench::add_socket_pair_session(client, "bench", server_fd);
    if (s == nullptr) return false;
    const std::string will = msdp ? "\xff\xfb\x45" : "\xff\xfb\xc9";
    if (::write(server_fd, will.data(), will.size()) != static_cast<ssize_t>(will.size()))
        return false;
    Figures ignored;
    serve(client, s, ignored);

    std::string stream;
    for (int i = 0; i < n; ++i)
        stream += msdp ? msdp_message(i) : gmcp_message(i);
    f.traffic = stream.size();
    const std::size_t heap_before = heap_in_use();
    const double cpu_start = cpu_seconds();
    constexpr std::size_t CHUNK = 16384;
    for (std::size_t at = 0; at < stream.size(); at += CHUNK) {
        const std::size_t len = std::min(CHUNK, stream.size() - at);
        if (::write(server_fd, stream.data() + at, len) != static_cast<ssize_t>(len)) return false;
        serve(client, s, f);
        // The client's answers are never read; keep them from filling the socket.
        char sink[65536];
        while (::recv(server_fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }
    f.cpu = cpu_seconds() - cpu_start;
    f.heap_growth = static_cast<long>(heap_in_use()) - static_cast<long>(heap_before);
    if (s->oob.store) {
        f.names = s->oob.store->names;
        f.bytes = s->oob.store->bytes;
    }
    ::close(server_fd);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {10000, 20000, 80000};
    std::printf("%-5s %-7s %7s %9s %8s %10s %12s %12s %7s %9s\n", "kind", "bounds", "N", "traffic",
                "cpu s", "us/message", "longest ms", "heap grew", "names", "bytes");
    for (const bool msdp : {true, false})
        for (const bool lifted : {false, true})
            for (const int n : sizes) {
                Figures f;
                if (!flood(n, msdp, lifted, f)) return 2;
                std::printf("%-5s %-7s %7d %9zu %8.3f %10.2f %12.2f %12ld %7zu %9zu\n",
                            msdp ? "MSDP" : "GMCP", lifted ? "lifted" : "default", n, f.traffic,
                            f.cpu, f.cpu * 1e6 / n, f.longest_pass_ms, f.heap_growth, f.names,
                            f.bytes);
            }
    return 0;
}
