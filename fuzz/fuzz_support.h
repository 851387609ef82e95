// Shared pieces of the fuzz targets: a platform that discards output and never blocks, a jail
// for file commands, and a session wired to a local socket pair.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "base/client.h"
#include "base/platform.h"
#include "session/pipeline.h"
#include "session/session.h"
#include "triggers/lists.h"

namespace quorle::fuzz {

class FuzzPlatform : public Platform {
  public:
    void write_out(std::string_view bytes) override { written += bytes.size(); }
    void write_err(std::string_view bytes) override { written += bytes.size(); }
    std::int64_t now() override { return 1000000; }
    void sleep_ms(int) override {}
    int read_one_char() override { return -1; }
    int run_shell(const std::string&, const std::vector<std::string>&) override { return 0; }
    [[noreturn]] void exit_process(int status) override { throw ProcessExit(status); }
    std::size_t written = 0;
};

// File commands (#read, #write, #log, #textin) take names from the input; keep them inside the
// scratch directory named by QUORLE_FUZZ_JAIL (the fuzzer's working directory, which holds its
// corpus under a relative path) so a fuzzer can never touch the real file system.
inline void enter_jail() {
    static bool done = false;
    if (done) return;
    done = true;
    const char* dir = std::getenv("QUORLE_FUZZ_JAIL");
    if (!dir || ::chdir(dir) != 0 || ::chroot(".") != 0 || ::chdir("/") != 0) {
        const char* msg =
            "set QUORLE_FUZZ_JAIL to a scratch directory (the working directory, holding the "
            "corpus by a relative path) and run as root: this target chroots into it\n";
        (void)!::write(2, msg, std::strlen(msg));
        std::abort();
    }
}

// A session whose server end is a socket pair; what the client sends is drained by a thread.
struct SocketSession {
    int server_fd = -1;
    Session* session = nullptr;
    std::thread drain;

    SocketSession(Client& client, const char* name) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
        server_fd = sv[1];
        session = add_session(client, name, "127.0.0.1 4000", sv[0]);
    }
    void start_drain() {
        int fd = ::dup(server_fd);
        drain = std::thread([fd] {
            char buf[65536];
            while (::read(fd, buf, sizeof buf) > 0) {
            }
            ::close(fd);
        });
    }
    // Sends `n` bytes as the server and lets the session take all it can read of them. False
    // once the send fails.
    bool serve(Client& client, const void* bytes, std::size_t n) {
        if (::send(server_fd, bytes, n, MSG_NOSIGNAL) < 0) return false;
        while (!session->closed) {
            pollfd p{session->link.socket, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) break;
            if (process_session_input(client, session) != 0) break;
        }
        return true;
    }
    // The whole input as the server, in pieces the size of a few network reads.
    void serve_all(Client& client, const std::uint8_t* data, std::size_t size) {
        for (std::size_t pos = 0; pos < size && !session->closed; pos += SERVE_PIECE)
            if (!serve(client, data + pos, std::min(size - pos, SERVE_PIECE))) break;
    }
    static constexpr std::size_t SERVE_PIECE = 700;
    ~SocketSession() {
        if (server_fd >= 0) {
            ::shutdown(server_fd, SHUT_RDWR);
            ::close(server_fd);
        }
        if (drain.joinable()) drain.join();
    }
};

}  // namespace quorle::fuzz
