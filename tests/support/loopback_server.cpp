/*
 * Accepts loopback TCP connections on one background thread, which polls a wake pipe, the listener
 * and the open connections and appends what arrives to each connection's record. Test threads
 * share the connection list with it under one mutex: to pause or close a connection they mark its
 * entry, write a wake byte and wait until the thread has begun another round. Sending runs on the
 * caller's own thread instead. A connection's index stays valid for the server's lifetime because
 * entries are never removed.
 */
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace quorle::test {

LoopbackServer::LoopbackServer(int port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("bind");
    }
    if (::listen(listen_fd_, 128) != 0) throw std::runtime_error("listen");
    // For port 0 the kernel has picked the port by now, so it is read back from the socket.
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
    // The thread starts last, since run() polls the listener and the pipe from its first round.
    thread_ = std::thread([this] { run(); });
}

LoopbackServer::~LoopbackServer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake();
    // The thread polls these descriptors until it returns, so they are closed only after the join.
    thread_.join();
    for (auto& c : conns_)
        if (c.fd >= 0) ::close(c.fd);
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string LoopbackServer::address() const {
    return "127.0.0.1 " + std::to_string(port_);
}

void LoopbackServer::wake() {
    char c = 'x';
    (void)!::write(wake_[1], &c, 1);
}

// The caller holds the lock and has already made its change. If rounds_ is 7 here, run() can make
// it 8 only after the wait has released the mutex, so that round sees the change. After five
// seconds the wait gives up without telling the caller.
void LoopbackServer::wait_for_new_round(std::unique_lock<std::mutex>& lock) {
    const unsigned long round = rounds_;
    wake();
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return rounds_ != round; });
}

void LoopbackServer::run() {
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<int> index;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            // Descriptors are closed only here, between waits: one closed elsewhere could be
            // reused for another socket while it is still in this thread's wait set.
            for (Conn& c : conns_) {
                if (c.close == CloseRequest::none) continue;
                if (c.close == CloseRequest::reset) {
                    // Linger switched on with a zero time makes close() drop unsent data and send
                    // a RST.
                    linger l{1, 0};
                    ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                }
                ::close(c.fd);
                // The entry stays in the list with fd -1, so later connections keep their indexes.
                c.fd = -1;
                c.closed = true;
                c.close = CloseRequest::none;
            }
            ++rounds_;
            changed_.notify_all();
            fds.push_back({wake_[0], POLLIN, 0});
            // Positions in conns_ start at 0, so -2 and -1 are free to mark the pipe and the
            // listener.
            index.push_back(-2);
            fds.push_back({listen_fd_, POLLIN, 0});
            index.push_back(-1);
            for (std::size_t i = 0; i < conns_.size(); ++i) {
                // A connection at its end stays readable; left in the set, it would make every
                // poll return at once.
                if (conns_[i].fd >= 0 && !conns_[i].paused && !conns_[i].closed) {
                    fds.push_back({conns_[i].fd, POLLIN, 0});
                    index.push_back(static_cast<int>(i));
                }
            }
        }
        // Changes to the wait set come with a wake byte; the timeout only bounds a missed one.
        int n = ::poll(fds.data(), fds.size(), 50);
        if (n <= 0) continue;
        for (std::size_t k = 0; k < fds.size(); ++k) {
            if (!fds[k].revents) continue;
            if (index[k] == -2) {
                char buf[64];
                while (::read(wake_[0], buf, sizeof buf) > 0) {
                }
            } else if (index[k] == -1) {
                int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    conns_.push_back(Conn{fd, {}, false, false});
                    changed_.notify_all();
                }
            } else {
                char buf[65536];
                // Reading needs no lock because only this thread closes descriptors while it runs.
                ssize_t r = ::recv(fds[k].fd, buf, sizeof buf, 0);
                std::lock_guard<std::mutex> lock(mutex_);
                Conn& c = conns_[index[k]];
                if (r > 0) {
                    c.received.append(buf, static_cast<std::size_t>(r));
                } else {
                    // Both end of stream and an error stop the reading, but the descriptor stays
                    // open until close_connection() or the destructor.
                    c.closed = true;
                }
                changed_.notify_all();
            }
        }
    }
}

bool LoopbackServer::wait_for_connections(int count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return static_cast<int>(conns_.size()) >= count; });
}

void LoopbackServer::send(std::string_view bytes, int index) {
    int fd;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // at() throws for an index not accepted yet. Only the lookup is locked, so a send that
        // blocks on a full socket buffer does not stop the server thread from reading.
        fd = conns_.at(index).fd;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t r = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            // With MSG_NOSIGNAL a vanished peer shows up as an error, not a signal; the rest of
            // the bytes is then dropped silently.
            return;
        }
        done += static_cast<std::size_t>(r);
    }
}

void LoopbackServer::close_connection(int index, bool reset) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (conns_.at(index).fd < 0) return;
    conns_[index].close = reset ? CloseRequest::reset : CloseRequest::fin;
    wait_for_new_round(lock);
}

std::string LoopbackServer::received(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return conns_.at(index).received;
}

bool LoopbackServer::wait_for(const std::function<bool(const std::string&)>& pred, int index,
                              std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        // The size check comes first, so a test may wait on a connection that is not accepted yet.
        // The predicate runs with the mutex held and must not call this server's locking methods.
        return static_cast<int>(conns_.size()) > index && pred(conns_[index].received);
    });
}

bool LoopbackServer::wait_for_text(std::string_view text, int index,
                                   std::chrono::milliseconds timeout) {
    return wait_for([&](const std::string& r) { return r.find(text) != std::string::npos; }, index,
                    timeout);
}

void LoopbackServer::pause_reading(int index, bool paused) {
    std::unique_lock<std::mutex> lock(mutex_);
    conns_.at(index).paused = paused;
    wait_for_new_round(lock);
}

bool wait_readable(int fd, std::chrono::milliseconds timeout) {
    // A hangup or socket error also makes poll return a positive count, even though only POLLIN is
    // asked for.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

}  // namespace quorle::test
