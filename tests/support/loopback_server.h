// A loopback TCP server for tests: listens on 127.0.0.1 (port 0), accepts connections, records
// every byte received and sends scripted bytes. All waits are bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorle::test {

class LoopbackServer {
  public:
    // Listens on `port`, or on a free port for 0 (a server that comes back takes its old one).
    explicit LoopbackServer(int port = 0);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "127.0.0.1 <port>", ready for #session.
    std::string address() const;

    // Waits until `count` connections have been accepted.
    bool wait_for_connections(int count,
                              std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Sends bytes on connection `index` (in order of acceptance).
    void send(std::string_view bytes, int index = 0);
    // Closes connection `index`; with `reset`, the peer gets a RST instead of a FIN. Returns once
    // it is closed.
    void close_connection(int index = 0, bool reset = false);
    // Bytes received so far on connection `index`.
    std::string received(int index = 0);
    // Waits until the bytes received on `index` satisfy the predicate.
    bool wait_for(const std::function<bool(const std::string&)>& pred, int index = 0,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Waits until at least `text` has been received (as a substring).
    bool wait_for_text(std::string_view text, int index = 0,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Stops reading from connection `index` (to fill the client's send buffer): once it returns
    // nothing more is read until reading resumes.
    void pause_reading(int index, bool paused);

  private:
    enum class CloseRequest { none, fin, reset };
    struct Conn {
        int fd = -1;
        std::string received;
        bool paused = false;
        bool closed = false;
        CloseRequest close = CloseRequest::none;
    };
    void run();
    void wake();
    // Waits until the server thread has begun a new round, which sees every change made before.
    void wait_for_new_round(std::unique_lock<std::mutex>& lock);

    int listen_fd_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Conn> conns_;
    // Rounds the server thread has begun; a round's wait set is built from the state of its start.
    unsigned long rounds_ = 0;
    std::thread thread_;
};

// Waits until a socket is readable (or closed). Returns false on timeout.
bool wait_readable(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace quorle::test
