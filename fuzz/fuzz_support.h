// Shared pieces of the fuzz targets: a platform that discards output and never blocks, a jail
// for file commands, and a session wired to a local socket pair.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "base/client.h"
#include "base/platform.h"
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
    ~SocketSession() {
        if (server_fd >= 0) {
            ::shutdown(server_fd, SHUT_RDWR);
            ::close(server_fd);
        }
        if (drain.joinable()) drain.join();
    }
};

}  // namespace quorle::fuzz
