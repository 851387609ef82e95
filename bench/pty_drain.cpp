// Reads a pty master (its standard input) as fast as it can until the last slave closes, and
// drops the bytes or writes them to FILE, so that the terminal is never what holds a client up.
// Prints "first-output" (flushed) when the first bytes come, and at the end "bytes=N reads=M".
// The master may be non-blocking (a harness shares it to type keys): then it waits in poll().
//
// Usage: pty_drain [FILE] <&MASTER
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

bool write_all(int fd, const char* data, ssize_t n) {
    for (ssize_t off = 0; off < n;) {
        const ssize_t w = ::write(fd, data + off, static_cast<size_t>(n - off));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        off += w;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int out = -1;
    if (argc > 1) {
        out = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0) {
            std::perror(argv[1]);
            return 2;
        }
    }
    std::vector<char> buf(1 << 20);
    unsigned long long total = 0, reads = 0;
    for (;;) {
        const ssize_t n = ::read(0, buf.data(), buf.size());
        if (n > 0) {
            if (total == 0) {
                std::fputs("first-output\n", stdout);
                std::fflush(stdout);
            }
            total += static_cast<unsigned long long>(n);
            ++reads;
            if (out >= 0 && !write_all(out, buf.data(), n)) out = -1;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{0, POLLIN, 0};
            ::poll(&p, 1, 1000);
            continue;
        }
        break;  // 0, or EIO: every slave side is closed
    }
    std::printf("bytes=%llu reads=%llu\n", total, reads);
    std::fflush(stdout);
    if (out >= 0) ::close(out);
    return 0;
}
