// Against TinyMUX, a real server none of us wrote: a throw-away instance on 127.0.0.1 with a
// recording relay in front of it, so the test sees what the client answered to its negotiation.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/e2e_fixture.h"
#include "support/scratch_dir.h"

namespace quorle::test {
namespace {

// Gives the first executable match in the order listed, or an empty string, which makes the test
// skip and leaves a TinyMux object not up.
std::string find_installer() {
    for (const char* dir : {"/usr/games", "/usr/bin", "/usr/local/games", "/usr/local/bin"}) {
        const std::string path = std::string(dir) + "/tinymux-install";
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

// A port no one listens on now (the kernel's choice for port 0).
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Port 0 was bound above, so getsockname is what reveals the real number. It needs `len` to
    // hold the size of the buffer when called.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Returns a connected descriptor that the caller must close, or -1 with nothing left open. It
// serves both as the probe for a started server and as the relay's server side.
int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    return -1;
}

// Owns the netmux child process. The constructor installs, configures and starts it, then waits
// until its port accepts; any failure just leaves up() false, so the test must check that first.
// The destructor stops and reaps the child.
class TinyMux {
  public:
    explicit TinyMux(const std::string& root) : game_(root + "/tinymux/game") {
        const std::string installer = find_installer();
        if (installer.empty()) return;
        // The installer runs inside `root`, which is where `game_` expects its tree. The quotes
        // keep a path with spaces in one piece.
        const std::string command = "cd '" + root + "' && '" + installer + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0 || !std::filesystem::exists(game_ + "/netmux.conf"))
            return;
        port_ = free_port();
        // The temporary stream is flushed and closed at the end of this statement, so the settings
        // are on disk before the child reads them.
        std::ofstream(game_ + "/netmux.conf", std::ios::app)
            << "\nport " << port_ << "\nip_address 127.0.0.1\n";
        pid_ = ::fork();
        // The paths below are relative to the game directory, so chdir must come first. The child
        // leaves by _exit, so it never runs the test process's exit handlers or flushes its copied
        // buffers.
        if (pid_ == 0) {
            if (::chdir(game_.c_str()) != 0) ::_exit(127);
            ::setenv("LD_LIBRARY_PATH", "bin", 1);
            ::execl("bin/netmux", "netmux", "-c", "netmux.conf", "-p", "netmux.pid", "-e", ".",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const int fd = connect_to(port_);
            if (fd >= 0) {
                ::close(fd);
                up_ = true;
                break;
            }
            int status = 0;
            // A child that has already exited ends the wait early. It is reaped here, so pid_
            // becomes -1 and the destructor won't signal a number that may belong to another
            // process by then.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~TinyMux() {
        // Covers a child never started, a failed fork and one already reaped. kill() with 0 or -1
        // would reach a whole group of processes.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        // Up to 250 waits of 20 ms, so about 5 seconds for an orderly shutdown. waitpid gives 0
        // only while the child still runs.
        for (int i = 0; i < 250 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // If the loop has reaped the child, this call returns -1 instead of 0 and SIGKILL is not
        // sent.
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    bool up() const { return up_; }
    int port() const { return port_; }

  private:
    std::string game_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool up_ = false;
};

// Accepts one connection and relays it to the server, keeping what the client sent.
class RecordingRelay {
  public:
    explicit RecordingRelay(int server_port) : server_port_(server_port) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 1);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // The socket is already listening, so a client may connect as soon as the constructor
        // returns, even before the thread reaches accept.
        thread_ = std::thread([this] { run(); });
    }
    ~RecordingRelay() {
        // run() polls for at most 50 ms at a time, so it soon sees the flag. The listening socket
        // is closed only after the join because the thread may still be polling it.
        stop_ = true;
        thread_.join();
        ::close(listen_);
    }
    int port() const { return port_; }
    std::string sent_by_client() {
        std::lock_guard<std::mutex> lock(mutex_);
        return from_client_;
    }
    bool wait_for_sent(const std::string& text,
                       std::chrono::seconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Searches everything recorded since the connection began, so a sequence split over
        // several reads is found and the order of the waits doesn't matter.
        while (sent_by_client().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

  private:
    void run() {
        int client = -1;
        while (!stop_ && client < 0) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) client = ::accept(listen_, nullptr, nullptr);
        }
        if (client < 0) return;
        const int server = connect_to(server_port_);
        char buf[65536];
        while (!stop_ && server >= 0) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            // Any event counts, also a hang-up or an error: recv then returns 0 or less and ends
            // the relay.
            if (p[0].revents) {
                const ssize_t n = ::recv(client, buf, sizeof buf, 0);
                if (n <= 0) break;
                {
                    // Recorded before it is forwarded, so whatever the server reacts to is already
                    // visible to the test. The lock is released before the send.
                    std::lock_guard<std::mutex> lock(mutex_);
                    from_client_.append(buf, static_cast<std::size_t>(n));
                }
                ::send(server, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
            }
            if (p[1].revents) {
                const ssize_t n = ::recv(server, buf, sizeof buf, 0);
                if (n <= 0) break;
                ::send(client, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
            }
        }
        ::close(client);
        if (server >= 0) ::close(server);
    }

    int server_port_;
    int listen_ = -1;
    int port_ = 0;
    // Written by the test's thread and read by the relay's, hence atomic; from_client_ is shared
    // too and is guarded by mutex_.
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string from_client_;
    std::thread thread_;
};

class TinyMuxE2e : public E2eTest {};

TEST_F(TinyMuxE2e, NegotiatesAtConnectAndPlays) {
    if (find_installer().empty()) GTEST_SKIP() << "tinymux is not installed";
    ScratchDir dir("tinymux");
    TinyMux mux(dir.path());
    ASSERT_TRUE(mux.up()) << "netmux did not start";
    // Locals are destroyed in reverse: the relay's thread ends first, then netmux is stopped, and
    // only then does `dir`, which holds its working directory, go.
    RecordingRelay relay(mux.port());

    start();
    q.type("#session {mux} {127.0.0.1 " + std::to_string(relay.port()) + "}\r");
    ASSERT_TRUE(q.wait_for_output("Welcome to TinyMUX", 0, std::chrono::seconds(10)));

    // TinyMUX offers EOR and asks for EOR, SGA, TTYPE, NAWS, NEW-ENVIRON and CHARSET.
    const std::string IAC = "\xff";
    EXPECT_TRUE(relay.wait_for_sent(IAC + "\xfd\x19"));  // DO EOR
    EXPECT_TRUE(relay.wait_for_sent(IAC + "\xfc\x19"));  // WONT EOR: the client sends none
    EXPECT_TRUE(relay.wait_for_sent(IAC + "\xfb\x03"));  // WILL SGA
    EXPECT_TRUE(relay.wait_for_sent(IAC + "\xfb\x18"));  // WILL TTYPE
    // The length is given because the text holds zero bytes, which would end a plain C string. The
    // size is two 16-bit numbers, high byte first: 00 50 is 80 and 00 18 is 24.
    EXPECT_TRUE(relay.wait_for_sent(std::string("\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0",
                                                12)));   // WILL NAWS, 80x24
    EXPECT_TRUE(relay.wait_for_sent(IAC + "\xfc\x27"));  // WONT NEW-ENVIRON
    EXPECT_TRUE(relay.wait_for_sent(IAC + "\xfb\x2a"));  // WILL CHARSET
    EXPECT_TRUE(relay.wait_for_sent(IAC + "\xfd\x2a"));  // DO CHARSET
    // It then asks for the terminal type.
    EXPECT_TRUE(relay.wait_for_sent(std::string("\xff\xfa\x18\x00QUORLE\xff\xf0", 11)));

    // Waiting from this mark keeps text already shown, such as the welcome screen, from satisfying
    // the next wait.
    std::size_t mark = q.output().size();
    q.type("connect wizard potrzebie\r");
    ASSERT_TRUE(q.wait_for_output("Last connect", mark, std::chrono::seconds(10)));
    // CHARSET agreed on UTF-8, so TinyMUX sends typographic quotes.
    mark = q.output().size();
    q.type("say hello from quorle\r");
    EXPECT_TRUE(
        q.wait_for_output("You say, \u201chello from quorle\u201d", mark, std::chrono::seconds(10)))
        << q.output().substr(mark);
    // The line went with telnet's line end, CR LF.
    EXPECT_TRUE(relay.wait_for_sent("say hello from quorle\r\n"));
    mark = q.output().size();
    q.type("WHO\r");
    EXPECT_TRUE(q.wait_for_output("Wizard", mark, std::chrono::seconds(10)));
    EXPECT_TRUE(q.wait_for_output("Player logged in", mark, std::chrono::seconds(10)))
        << q.output().substr(mark);
    // Nothing of the negotiation ever reaches the screen.
    EXPECT_EQ(q.output().find('\xff'), std::string::npos);
    // When the server closes the connection, the relay's recv returns 0 and it closes the client's
    // side too, which the client reports as the end of the session.
    q.type("QUIT\r");
    EXPECT_TRUE(q.wait_for_output("#SESSION 'mux' DIED.", mark, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace quorle::test
