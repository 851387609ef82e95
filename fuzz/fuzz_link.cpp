// A session's link on arbitrary server bytes sent through a socket pair in arbitrary pieces, in
// one of several charsets, plain or as an MCCP2 stream; then the same bytes typed back as a line.
// Blocks stay within their bound, the link ends as the stream does, and every 255 on the wire
// is doubled.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/limits.h"
#include "deflate_input.h"
#include "session/link.h"

using namespace quorle;
using quorle::fuzz::deflated;

namespace {

// Reads every block there is now; the end of the link, or open.
LinkEnd drain(Link& link, LinkRead& read) {
    while (link_buffered(link) > 0 || link_ready(link)) {
        link_read(link, read);
        if (read.bytes > static_cast<std::size_t>(READ_BLOCK_SIZE)) std::abort();
        if (read.end != LinkEnd::open) return read.end;
    }
    return LinkEnd::open;
}

// Every 255 of a line on the wire comes doubled.
void check_quoted(const std::string& wire) {
    std::size_t run = 0;
    for (char c : wire) {
        if (c == '\xff') {
            ++run;
            continue;
        }
        if (run % 2 != 0) std::abort();
        run = 0;
    }
    if (run % 2 != 0) std::abort();
}

const char* const charsets[] = {"UTF-8", "ISO-8859-1", "SHIFT_JIS", "KOI8-R"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t mode = data[0];
    const std::size_t step = 1 + data[1] % 97;  // how the sends cut the stream
    data += 2;
    size -= 2;

    std::string stream;
    if (mode & 1) {
        stream = "\xff\xfb\x56\xff\xfa\x56\xff\xf0";
        stream += deflated(data, size);
    } else {
        stream.assign(reinterpret_cast<const char*>(data), size);
    }

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    Link link;
    link.socket = fds[0];
    link.telnet.terminal_known = true;
    if (!charset_set(link.charset, charsets[(mode >> 1) & 3])) std::abort();
    LinkRead read;
    LinkEnd end = LinkEnd::open;
    for (std::size_t pos = 0; pos < stream.size() && end == LinkEnd::open; pos += step) {
        const std::size_t n = std::min(step, stream.size() - pos);
        if (::send(fds[1], stream.data() + pos, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n))
            std::abort();
        end = drain(link, read);
    }
    ::shutdown(fds[1], SHUT_WR);
    for (int round = 0; end == LinkEnd::open; ++round) {
        end = drain(link, read);
        // At the end of the stream a read always comes back with the end within a few blocks.
        if (end == LinkEnd::open && !link_ready(link) && link_buffered(link) == 0) {
            link_read(link, read);
            end = read.end;
        }
        if (round > 100000) std::abort();
    }
    if (end == LinkEnd::failed && read.failure.empty() && read.read_error == 0) std::abort();

    // Typed back as a line: whatever the bytes, the wire has every 255 doubled and one CR LF.
    const std::string typed(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 4096));
    link_forget_queue(link);
    const LinkSend sent = link_send_line(link, typed);
    if (link_trouble(sent)) std::abort();
    std::string wire;
    char buffer[16384];
    for (;;) {
        if (link_flush(link) != LinkSend::sent) std::abort();
        const ssize_t got = ::recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) wire.append(buffer, static_cast<std::size_t>(got));
        if (got <= 0 && link_queued(link) == 0) break;
    }
    if (wire.size() < 2 || wire.compare(wire.size() - 2, 2, "\r\n") != 0) std::abort();
    check_quoted(wire.substr(0, wire.size() - 2));
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
}
