// A loopback address that drops connection attempts, as a host behind a firewall that drops
// packets does: a listener with a backlog of zero whose queue is already full of connections it
// never accepts, so the kernel drops every further SYN and a connect waits for minutes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace quorle::test {

class BlackHole {
  public:
    BlackHole() {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(listen_fd_, 0);
        // Fills the queue until a connect no longer gets through within a moment.
        for (int i = 0; i < 8 && !full_; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            fillers_.push_back(fd);
            pollfd p{fd, POLLOUT, 0};
            full_ = ::poll(&p, 1, 200) == 0;
        }
    }
    ~BlackHole() {
        for (int fd : fillers_)
            ::close(fd);
        for (int fd : accepted_)
            ::close(fd);
        if (listen_fd_ >= 0) ::close(listen_fd_);
    }
    BlackHole(const BlackHole&) = delete;
    BlackHole& operator=(const BlackHole&) = delete;

    // True when connects to it are dropped.
    bool full() const { return full_; }
    int port() const { return port_; }
    std::string address() const { return "127.0.0.1 " + std::to_string(port_); }

    // Lets connections in from now on: the fillers stop asking, and whatever waits is taken,
    // so a client's next SYN gets through. Call accept_waiting again to take that one too.
    void open_up() {
        for (int fd : fillers_)
            ::close(fd);
        fillers_.clear();
        accept_waiting();
    }
    // Stops listening: a client's next SYN is answered with a reset.
    void close_listener() {
        for (int fd : fillers_)
            ::close(fd);
        fillers_.clear();
        ::close(listen_fd_);
        listen_fd_ = -1;
    }
    // Accepts what waits. Returns every accepted descriptor (kept open by this object).
    const std::vector<int>& accept_waiting() {
        for (;;) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) break;
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) break;
            accepted_.push_back(fd);
        }
        return accepted_;
    }
    int listen_fd() const { return listen_fd_; }

  private:
    int listen_fd_ = -1;
    int port_ = 0;
    bool full_ = false;
    std::vector<int> fillers_;
    std::vector<int> accepted_;
};

}  // namespace quorle::test
