// Pieces the benchmarks share: a platform that only counts the screen bytes, and one session
// whose server is the other end of a socket pair.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "base/client.h"
#include "base/platform.h"
#include "session/session_record.h"

namespace quorle::bench {

// Counts screen bytes instead of writing them, so the figures measure the client, not a terminal.
class CountingPlatform : public Platform {
  public:
    void write_out(std::string_view bytes) override { out_bytes += bytes.size(); }
    void write_err(std::string_view) override {}
    std::int64_t now() override { return 0; }
    void sleep_ms(int) override {}
    int read_one_char() override { return -1; }
    int run_shell(const std::string&, const std::vector<std::string>&) override { return 0; }
    [[noreturn]] void exit_process(int status) override { std::exit(status); }
    std::uint64_t out_bytes = 0;
};

// Adds the active session `name`, reading from one end of a new socket pair; the other end, the
// server's, goes to `server_fd`. Returns nullptr when no socket pair could be made.
inline Session* add_socket_pair_session(Client& client, const std::string& name, int& server_fd) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return nullptr;
    auto owned = std::make_unique<Session>();
    Session* s = owned.get();
    s->name = name;
    s->link.socket = fds[0];
    client.session_list.push_front(std::move(owned));
    client.active_session = s;
    server_fd = fds[1];
    return s;
}

// Processor time of the whole process, in seconds: the figures measure the client's work, not how
// busy the machine is.
inline double cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace quorle::bench
