#include "session/connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "charset/charset.h"
#include "core/client.h"
#include "core/screen.h"
#include "core/startup.h"
#include "interp/data_text.h"
#include "session/session.h"
#include "session/session_record.h"
#include "session/transport.h"
#include "telnet/telnet_session.h"
#include "triggers/lists.h"

namespace quorle {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The socket error written to standard error with a prefix, as the socket library's own
// reporting does.
void report_socket_error(Client& client, std::string_view prefix, int err) {
    std::string text(prefix);
    text += std::strerror(err);
    text += '\n';
    client.platform.write_err(text);
}

struct Target {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = AF_INET;
};

// Dotted text is taken as it stands, with no lookup and no check, like inet_addr: a malformed
// text yields the all-ones address and the connect fails.
Target dotted_target(std::string_view host) {
    Target t;
    auto* in = reinterpret_cast<sockaddr_in*>(&t.address);
    in->sin_family = AF_INET;
    std::string text(host);
    in_addr addr{};
    in->sin_addr.s_addr = ::inet_aton(text.c_str(), &addr) ? addr.s_addr : INADDR_NONE;
    t.length = sizeof(sockaddr_in);
    t.family = AF_INET;
    return t;
}

// Every address the resolver gives for the host, in its order. Empty when the host is unknown.
std::vector<Target> resolve(std::string_view host) {
    std::vector<Target> targets;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string text(host);
    if (::getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0) return targets;
    for (addrinfo* a = found; a; a = a->ai_next) {
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
            a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Target t;
        std::memcpy(&t.address, a->ai_addr, a->ai_addrlen);
        t.length = a->ai_addrlen;
        t.family = a->ai_family;
        targets.push_back(t);
    }
    ::freeaddrinfo(found);
    return targets;
}

void set_port(Target& t, std::uint16_t port) {
    if (t.family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&t.address)->sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in*>(&t.address)->sin_port = htons(port);
}

// A family this host does not support (IPv6 switched off, say) only rules out that address;
// any other failure to get a socket ends the client.
int open_socket(Client& client, int family) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 && errno != EAFNOSUPPORT && errno != EPROTONOSUPPORT) fatal_error(client, "socket");
    return fd;
}

int connect_once(int fd, const Target& t) {
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&t.address), t.length) == 0) return 0;
        if (errno != EINTR) return -1;
        // An interrupted connect goes on in the background; wait for its outcome.
        int err = 0;
        socklen_t len = sizeof err;
        for (;;) {
            fd_set set;
            FD_ZERO(&set);
            if (fd >= FD_SETSIZE) return -1;
            FD_SET(fd, &set);
            int r = ::select(fd + 1, nullptr, &set, nullptr, nullptr);
            if (r > 0) break;
            if (r < 0 && errno != EINTR) return -1;
        }
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
        if (err == 0) return 0;
        errno = err;
        return -1;
    }
}

bool is_loopback(const Target& t) {
    if (t.family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(&t.address);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&t.address);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
}

}  // namespace

int connect_to_server(Client& client, std::string_view host, std::string_view port,
                      Session* session) {
    std::vector<Target> targets;
    if (!host.empty() && is_digit(host.front())) {
        targets.push_back(dotted_target(host));
    } else {
        targets = resolve(host);
    }
    if (client.loopback_only)
        std::erase_if(targets, [](const Target& t) { return !is_loopback(t); });
    // An automatic reconnect says all in one line of its own: the reason is kept for it.
    const bool quiet = client.reconnect.quiet;
    auto say = [&](std::string_view message) {
        if (quiet)
            client.reconnect.failure = message;
        else
            show_message(client, std::string(message), session);
    };
    auto prompt = [&] {
        if (!quiet) show_prompt(client);
    };
    if (targets.empty()) {
        say("#ERROR - UNKNOWN HOST.");
        prompt();
        return 0;
    }

    if (port.empty() || !is_digit(port.front())) {
        say("#THE PORT SHOULD BE A NUMBER.");
        prompt();
        return 0;
    }
    // Only the low 16 bits of the number count, however long it is.
    unsigned number = 0;
    for (char c : port) {
        if (!is_digit(c)) break;
        number = (number * 10 + static_cast<unsigned>(c - '0')) & 0xFFFFu;
    }
    for (Target& t : targets)
        set_port(t, static_cast<std::uint16_t>(number));

    int err = 0;
    int fd = open_socket(client, targets.front().family);
    if (fd < 0) err = errno;
    if (!quiet) show_message(client, "#Trying to connect..", session);

    client.tick_interrupt = 0;
    int result = -1;
    // The first address this host can reach wins, so a name that resolves to IPv6 and IPv4
    // works wherever either does.
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (i > 0) {
            fd = open_socket(client, targets[i].family);
            if (fd < 0) err = errno;
        }
        if (fd < 0) continue;
        result = connect_once(fd, targets[i]);
        if (result == 0) break;
        err = errno;
        if (client.tick_interrupt) break;
        if (i + 1 < targets.size()) {
            ::close(fd);
            fd = -1;
        }
    }

    if (result == 0 && !client.tick_interrupt) {
        // A typed line goes out at once instead of waiting for the server's acknowledgement of
        // the one before.
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return fd;
    }

    if (result != 0 && !quiet) report_socket_error(client, "connect error ", err);
    if (fd >= 0) ::close(fd);
    if (client.tick_interrupt)
        say("#CONNECTION TIMED OUT.");
    else if (err == ENETUNREACH)
        say("#ERROR - THE NETWORK IS NOT REACHABLE FROM THIS HOST.");
    else if (err == ECONNREFUSED)
        say("#ERROR - CONNECTION REFUSED.");
    else
        say("#Couldn't connect");
    prompt();
    return 0;
}

int read_from_mud(Client& client, std::string& delivered, Session* session) {
    delivered.clear();
    if (!session || session->closed) return 0;
    TelnetState& t = session->telnet;
    if (!t.terminal_known) telnet_identify(client, *session);

    // The telnet layer is fed until a whole block or a finished prompt waits, or the socket has
    // nothing more: a block is short only when the server sent no more yet, so where a line is
    // cut does not depend on how the receives happened to fall.
    bool took_bytes = false;
    bool received = false;
    while (!t.failed && !telnet_block_ready(t, READ_BLOCK_SIZE)) {
        const std::size_t rest = session->read_ahead_end - session->read_ahead_start;
        if (rest > 0) {
            const std::size_t used =
                telnet_receive(t, session->read_ahead.data() + session->read_ahead_start, rest);
            session->read_ahead_start += used;
            took_bytes = true;
            telnet_apply(client, session);
            if (session->closed) return 0;
            // Inflation stopped at its bound: hand out what it made before taking more.
            if (used < rest) break;
            continue;
        }
        if (received) break;
        received = true;
        session->read_ahead_start = session->read_ahead_end = 0;
        if (session->read_ahead.size() < READ_AHEAD_SIZE)
            session->read_ahead.resize(READ_AHEAD_SIZE);
        // Only a call with nothing at all to hand out waits for the socket; otherwise what has
        // arrived since tops the block up.
        const bool top_up = telnet_pending(t) > 0 || took_bytes;
        const long n =
            transport_recv(*session, session->read_ahead.data(), READ_AHEAD_SIZE, top_up);
        // The end of the stream or an error after a top-up shows once the rest is handed out.
        if (n < 0 && !top_up) report_socket_error(client, "read error ", errno);
        if (n > 0) session->read_ahead_end = static_cast<std::size_t>(n);
    }

    const bool prompt = telnet_take_block(t, delivered, READ_BLOCK_SIZE);
    const std::size_t size = delivered.size();
    session->previous_block_full = session->block_was_full;
    // A block cut at a finished prompt is never carried on, whatever its size.
    session->block_was_full = size == static_cast<std::size_t>(READ_BLOCK_SIZE) && !prompt ? 1 : 0;
    // Full or not is a matter of the bytes received; the text goes on in UTF-8.
    if (!session->charset.passthrough && size > 0) {
        std::string& converted = client.incoming_converted;
        converted.clear();
        charset_decode(session->charset, delivered, converted);
        delivered.swap(converted);
    }
    if (size > 0 || prompt || (took_bytes && !t.failed))
        return std::max<int>(1, static_cast<int>(size));
    if (t.failed) telnet_report_failure(client, session);
    // The start of a character the server never finished is still shown, as U+FFFD.
    if (!session->charset.carry.empty()) {
        charset_decode(session->charset, {}, delivered, true);
        session->block_was_full = 0;
        return 1;
    }
    return 0;
}

std::size_t buffered_input(const Session& session) {
    const TelnetState& t = session.telnet;
    // A failed stream counts as waiting, so that the next pass reports it and closes.
    return session.read_ahead_end - session.read_ahead_start + transport_pending(session) +
           telnet_pending(t) + (t.prompt_ends.empty() ? 0 : 1) + (t.failed ? 1 : 0);
}

namespace {

// A dead server ends its own session, not the client. Callers may still hold the session; they
// see `closed` and stop using it.
void send_failed(Client& client, Session* session) {
    const bool was_active = client.active_session == session;
    close_session(client, session);
    if (was_active) client.active_session = activate_next_session(client);
}

// Sends what the socket takes now without waiting. Returns the bytes taken, or -1 when the
// connection is gone.
long send_now(Session& session, const char* data, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        long n = transport_send(session, data + sent, size - sent);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return -1;
        }
        sent += static_cast<std::size_t>(n);
    }
    return static_cast<long>(sent);
}

}  // namespace

std::size_t queued_output(const Session& session) {
    return session.send_queue.size() - session.send_queue_start;
}

void flush_to_mud(Client& client, Session* session) {
    if (!session || session->closed || queued_output(*session) == 0) return;
    long n = send_now(*session, session->send_queue.data() + session->send_queue_start,
                      queued_output(*session));
    if (n < 0) {
        send_failed(client, session);
        return;
    }
    session->send_queue_start += static_cast<std::size_t>(n);
    if (queued_output(*session) == 0) {
        session->send_queue.clear();
        session->send_queue_start = 0;
    } else if (session->send_queue_start >= session->send_queue.size() / 2) {
        // Drop the sent front once it is the larger part, so a long queue is moved rarely.
        session->send_queue.erase(0, session->send_queue_start);
        session->send_queue_start = 0;
    }
}

void drop_queued_output(Session& session) {
    if (queued_output(session) > 0 && session.socket >= 0)
        send_now(session, session.send_queue.data() + session.send_queue_start,
                 queued_output(session));
    std::string().swap(session.send_queue);
    session.send_queue_start = 0;
}

void write_to_mud(Client& client, std::string_view text, Session* session) {
    if (!session || session->closed) return;
    if (client.secret_line) {
        session->reconnect.secret_sent = true;
        session->reconnect.secret_sent_at = reconnect_now();
        // A secret line answers the session's password prompt: typing shows again, unless the
        // server still echoes.
        session->password_prompt = 0;
        if (session == client.active_session) update_typing_echo(client);
    }
    // Data marks of the interpreter (interp/data_text.h) never reach a server.
    std::string plain;
    if (has_data_mark(text)) {
        plain = plain_line(text);
        text = plain;
    }
    std::string line;
    line.reserve(text.size() + 2);
    if (session->charset.passthrough) {
        line.append(text);
    } else {
        session->charset_unsendable += charset_encode(session->charset, text, line);
        if (session->charset_batch == 0) report_unsendable(client, session);
    }
    line += "\n\r";
    send_to_mud(client, line, session);
}

void report_unsendable(Client& client, Session* session) {
    if (!session || session->charset_unsendable == 0) return;
    const std::size_t count = session->charset_unsendable;
    session->charset_unsendable = 0;
    print_line(client,
               "#" + std::to_string(count) + (count == 1 ? " CHARACTER" : " CHARACTERS") +
                   " NOT IN " + session->charset.name + " SENT AS '?'.",
               session);
}

void send_to_mud(Client& client, std::string_view bytes, Session* session) {
    if (!session || session->closed) return;
    flush_to_mud(client, session);
    if (session->closed) return;

    // A server that does not read must not hold the keyboard and the other sessions: what its
    // socket does not take waits in the session's queue, which the network loop sends as the
    // socket drains. Once something waits, later text queues behind it, so nothing overtakes.
    std::size_t sent = 0;
    if (queued_output(*session) == 0) {
        long n = send_now(*session, bytes.data(), bytes.size());
        if (n < 0) {
            send_failed(client, session);
            return;
        }
        sent = static_cast<std::size_t>(n);
        if (sent == bytes.size()) return;
        wake_network_loop(client);  // it must now watch the socket for room
    }
    session->send_queue.append(bytes.substr(sent));

    // The queue is bounded: past the limit the sender waits for the server, as a plain
    // blocking send would.
    // A handshake advances only in the network loop, which this wait would hold out for good:
    // until it ends the queue takes everything (its deadline bounds how long that lasts).
    while (!session->closed && queued_output(*session) > SEND_QUEUE_LIMIT &&
           !handshake_under_way(*session)) {
        pollfd p{session->socket, POLLOUT, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) {
            send_failed(client, session);
            return;
        }
        flush_to_mud(client, session);
    }
}

}  // namespace quorle
