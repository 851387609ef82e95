// The simplest client, the reference of the latency benches: copies a loopback TCP connection to
// its standard output unchanged and sends what it reads from its standard input (the lines typed
// on its terminal) at once, with TCP_NODELAY. After the line FLOOD-END-MARKER it sends
// "flood-done". It ends when the server closes, or after 600 s.
//
// Usage: cat_client HOST PORT      (HOST: 127.x.x.x or localhost)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kMarker = "FLOOD-END-MARKER";

int connect_loopback(const char* host, const char* port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<unsigned short>(std::atoi(port)));
    if (std::string_view(host) == "localhost") host = "127.0.0.1";
    if (::inet_pton(AF_INET, host, &sa.sin_addr) != 1 || (ntohl(sa.sin_addr.s_addr) >> 24) != 127) {
        std::fprintf(stderr, "loopback (127.x.x.x) only\n");
        return -1;
    }
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
        std::perror("connect");
        return -1;
    }
    // Typed lines go out at once, without waiting for the server's delayed acknowledgement.
    const int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

bool write_all(int fd, const char* data, ssize_t n) {
    for (ssize_t off = 0; off < n;) {
        const ssize_t w = ::write(fd, data + off, static_cast<size_t>(n - off));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        off += w;
    }
    return true;
}

// True when the marker is in `chunk` or straddles it and the text before; `tail` keeps the last
// bytes of the text so far for the next call.
bool saw_marker(std::string& tail, std::string_view chunk) {
    std::string seam = tail;
    seam.append(chunk.substr(0, kMarker.size()));
    const bool hit =
        seam.find(kMarker) != std::string::npos || chunk.find(kMarker) != std::string_view::npos;
    const std::size_t keep = kMarker.size() - 1;
    if (chunk.size() >= keep) {
        tail.assign(chunk.substr(chunk.size() - keep));
    } else {
        tail.append(chunk);
        if (tail.size() > keep) tail.erase(0, tail.size() - keep);
    }
    return hit;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s HOST PORT\n", argv[0]);
        return 2;
    }
    const int s = connect_loopback(argv[1], argv[2]);
    if (s < 0) return 1;
    std::vector<char> buf(1 << 16);
    char typed[4096];
    std::string tail;
    bool replied = false;
    const std::time_t end = std::time(nullptr) + 600;
    pollfd p[2] = {{s, POLLIN, 0}, {0, POLLIN, 0}};
    while (std::time(nullptr) < end) {
        const int r = ::poll(p, 2, 1000);
        if (r <= 0) continue;
        if (p[1].revents) {
            const ssize_t k = ::read(0, typed, sizeof typed);
            if (k > 0)
                ::send(s, typed, static_cast<size_t>(k), MSG_NOSIGNAL);
            else if (k == 0 || errno != EINTR)
                p[1].fd = -1;  // the terminal is gone: stop watching it
        }
        if (!p[0].revents) continue;
        const ssize_t n = ::recv(s, buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (!write_all(1, buf.data(), n)) return 1;
        if (!replied && saw_marker(tail, std::string_view(buf.data(), static_cast<size_t>(n)))) {
            ::send(s, "flood-done\r\n", 12, MSG_NOSIGNAL);
            replied = true;
        }
    }
    ::close(s);
    return 0;
}
