#include "session/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "charset/charset.h"
#include "core/client.h"
#include "core/screen.h"
#include "core/startup.h"
#include "interp/data_text.h"
#include "session/session.h"
#include "session/session_record.h"
#include "session/telnet_session.h"
#include "session/transport.h"
#include "telnet/telnet.h"
#include "triggers/lists.h"

namespace quorle {

// A name looked up by a thread of its own, so a resolver that takes its time holds up nothing.
// The thread touches only this record, which it shares with the session waiting for it.
struct NameLookup {
    std::mutex mutex;
    bool done = false;
    std::vector<ConnectTarget> targets;
    int error = 0;      // the resolver's error code when it found nothing
    int event_fd = -1;  // readable once done
    ~NameLookup() {
        if (event_fd >= 0) ::close(event_fd);
    }
};

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The socket error written with a prefix, as the socket library's own reporting does: on
// standard error, or in the split screen's output area, never onto the typed line.
void report_socket_error(Client& client, std::string_view prefix, int err) {
    std::string text(prefix);
    text += std::strerror(err);
    text += '\n';
    show_error_line(client, text);
}

using Target = ConnectTarget;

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

// Every address the resolver gives for the host, in its order. Empty when the host is unknown,
// with the resolver's error code in `error`. It waits for the resolver, so it runs in a lookup
// thread (in place only when no thread can be had); a dotted address never gets here.
std::vector<Target> resolve(std::string_view host, int& error) {
    std::vector<Target> targets;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string text(host);
    error = ::getaddrinfo(text.c_str(), nullptr, &hints, &found);
    if (error != 0) return targets;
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

// Starts the lookup; null when no thread or descriptor could be had for it.
std::shared_ptr<NameLookup> start_lookup(std::string_view host, std::chrono::milliseconds delay) {
    auto lookup = std::make_shared<NameLookup>();
    lookup->event_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (lookup->event_fd < 0) return nullptr;
    try {
        std::thread([lookup, name = std::string(host), delay] {
            if (delay.count() > 0) std::this_thread::sleep_for(delay);
            int error = 0;
            std::vector<Target> found = resolve(name, error);
            {
                std::lock_guard lock(lookup->mutex);
                lookup->targets = std::move(found);
                lookup->error = error;
                lookup->done = true;
            }
            const std::uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(lookup->event_fd, &one, sizeof one);
        }).detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    return lookup;
}

// Waits at most `wait_ms` for the lookup; true once it is done.
bool lookup_done(NameLookup& lookup, int wait_ms) {
    if (wait_ms != 0) {
        pollfd p{lookup.event_fd, POLLIN, 0};
        while (::poll(&p, 1, wait_ms) < 0 && errno == EINTR) {
        }
    }
    std::lock_guard lock(lookup.mutex);
    return lookup.done;
}

std::vector<Target> take_targets(NameLookup& lookup, int& error) {
    std::lock_guard lock(lookup.mutex);
    error = lookup.error;
    return std::move(lookup.targets);
}

void set_port(Target& t, std::uint16_t port) {
    if (t.family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&t.address)->sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in*>(&t.address)->sin_port = htons(port);
}

bool is_loopback(const Target& t) {
    if (t.family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(&t.address);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&t.address);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
}

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::chrono::milliseconds connect_timeout(const Client& client) {
    return client.testing.connect_timeout.count() > 0 ? client.testing.connect_timeout
                                                      : CONNECT_TIMEOUT;
}

std::string duration_text(std::chrono::milliseconds ms) {
    const auto n = ms.count();
    return n % 1000 == 0 ? std::to_string(n / 1000) + " S" : std::to_string(n) + " MS";
}

// How the tries at a host's addresses went.
struct Attempt {
    int fd = -1;
    bool connected = false;  // fd is connected
    bool pending = false;    // fd is still connecting
    int error = 0;           // why the last address failed
    bool no_socket = false;  // no descriptor (or buffer) was left for a socket
};

// Waits at most `wait_ms` for a connect under way on fd to end. 1 connected, 0 still under way,
// -1 failed (errno set).
int connect_outcome(int fd, int wait_ms) {
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
        r = ::poll(&p, 1, wait_ms);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    if (r == 0) return 0;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
    if (err == 0) return 1;
    errno = err;
    return -1;
}

// Tries the addresses in order, from the front of `targets` (each one tried is taken off): the
// first that connects wins, so a name that resolves to IPv6 and IPv4 works wherever either
// does. Each connect may take `wait_ms` before it counts as under way; one under way stops the
// tries. A family this host does not support (IPv6 switched off, say) only rules out that
// address; running out of descriptors ends the tries.
Attempt try_addresses(std::vector<Target>& targets, int wait_ms) {
    Attempt a;
    while (!targets.empty()) {
        const Target t = targets.front();
        targets.erase(targets.begin());
        const int fd = ::socket(t.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            a.error = errno;
            if (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT) continue;
            a.no_socket = true;
            return a;
        }
        int r;
        do {
            r = ::connect(fd, reinterpret_cast<const sockaddr*>(&t.address), t.length);
        } while (r < 0 && errno == EINTR);
        if (r == 0) {
            a.fd = fd;
            a.connected = true;
            return a;
        }
        if (errno == EINPROGRESS) {
            r = connect_outcome(fd, wait_ms);
            if (r >= 0) {
                a.fd = fd;
                a.connected = r == 1;
                a.pending = r == 0;
                return a;
            }
        }
        a.error = errno;
        ::close(fd);
    }
    return a;
}

// A connected socket as the rest of the client knows it: blocking (the network loop receives
// only from a readable one) and sending at once.
void settle_socket(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // A typed line goes out at once instead of waiting for the server's acknowledgement of
    // the one before.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// "host port", as the messages name what failed.
std::string endpoint_text(std::string_view host, std::uint16_t port) {
    return std::string(host) + " " + std::to_string(port);
}

// The message for a failed connect to `endpoint`, as one line.
std::string failure_text(const Attempt& a, std::string_view endpoint) {
    if (a.no_socket) return "#ERROR - NO SOCKET: " + upper(std::strerror(a.error)) + ".";
    const std::string to = "#ERROR - CONNECTION TO " + std::string(endpoint);
    if (a.error == ECONNREFUSED) return to + " REFUSED.";
    if (a.error == ENETUNREACH) return to + " FAILED: THE NETWORK IS NOT REACHABLE FROM THIS HOST.";
    if (a.error == 0) return to + " FAILED.";
    return to + " FAILED: " + upper(std::strerror(a.error)) + ".";
}

}  // namespace

void PendingConnectDeleter::operator()(PendingConnect* pending) const {
    delete pending;
}

namespace {

// The port number at the start of the port text ("4000 tls" asks for 4000), or 0 with the reason
// it is none, as a message. It is judged before anything is looked up or opened.
std::uint16_t check_port(std::string_view port, std::string& why) {
    if (port.empty() || !is_digit(port.front())) {
        why = "#THE PORT SHOULD BE A NUMBER.";
        return 0;
    }
    std::size_t end = 0;
    unsigned long number = 0;
    for (; end < port.size() && is_digit(port[end]); ++end)
        number = std::min(number * 10 + static_cast<unsigned long>(port[end] - '0'), 100000ul);
    if (number < 1 || number > 65535) {
        why = "#BAD PORT " + std::string(port.substr(0, end)) +
              ": A PORT IS A NUMBER FROM 1 TO 65535.";
        return 0;
    }
    return static_cast<std::uint16_t>(number);
}

// The addresses found for the host (`error` the resolver's code when none was): the reason they
// cannot be used, as a message, or "" with the port set in each.
std::string check_targets(const Client& client, std::vector<Target>& targets, std::string_view host,
                          std::uint16_t port, int error) {
    if (client.testing.loopback_only)
        std::erase_if(targets, [](const Target& t) { return !is_loopback(t); });
    if (targets.empty()) {
        // A name the resolver could not ask about is not said to be unknown.
        if (error != 0 && error != EAI_NONAME && error != EAI_NODATA && error != EAI_SERVICE)
            return "#ERROR - CANNOT LOOK UP HOST " + std::string(host) + ": " +
                   upper(::gai_strerror(error)) + ".";
        return "#ERROR - UNKNOWN HOST " + std::string(host) + ".";
    }
    for (Target& t : targets)
        set_port(t, port);
    return "";
}

}  // namespace

ConnectStart connect_to_server(Client& client, std::string_view host, std::string_view port,
                               Session* session) {
    ConnectStart started;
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
    const int settle_ms = static_cast<int>(CONNECT_SETTLE_TIME.count());
    auto pending = [&](int fd) {
        started.socket = fd;
        started.pending.reset(new PendingConnect);
        started.pending->deadline = reconnect_now() + connect_timeout(client);
        started.pending->host = host;
        started.pending->port = port;
        return std::move(started);
    };

    std::string bad_port;
    const std::uint16_t port_number = check_port(port, bad_port);
    if (port_number == 0) {
        say(bad_port);
        prompt();
        return started;
    }
    const std::string endpoint = endpoint_text(host, port_number);

    std::vector<Target> targets;
    int lookup_error = 0;
    if (!host.empty() && is_digit(host.front())) {
        targets.push_back(dotted_target(host));
    } else if (auto lookup = start_lookup(host, client.testing.lookup_delay)) {
        // A name the resolver does not answer at once is looked up while the client goes on;
        // the session waits for it (on a descriptor of its own that the lookup makes readable).
        if (!lookup_done(*lookup, settle_ms)) {
            const int fd = ::fcntl(lookup->event_fd, F_DUPFD_CLOEXEC, 3);
            if (fd >= 0) {
                if (!quiet) show_message(client, "#Trying to connect..", session);
                ConnectStart waiting = pending(fd);
                waiting.pending->lookup = std::move(lookup);
                return waiting;
            }
            lookup_done(*lookup, -1);
        }
        targets = take_targets(*lookup, lookup_error);
    } else {
        targets = resolve(host, lookup_error);
    }
    if (const std::string why = check_targets(client, targets, host, port_number, lookup_error);
        !why.empty()) {
        say(why);
        prompt();
        return started;
    }

    // Without a descriptor left the session cannot be opened, but the client goes on.
    {
        const int probe = ::socket(targets.front().family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe >= 0) {
            ::close(probe);
        } else if (errno != EAFNOSUPPORT && errno != EPROTONOSUPPORT) {
            Attempt none;
            none.no_socket = true;
            none.error = errno;
            say(failure_text(none, endpoint));
            prompt();
            return started;
        }
    }
    if (!quiet) show_message(client, "#Trying to connect..", session);

    // The connect runs in place for a moment only; a server slower than that is waited for by
    // the network loop, with the keyboard and the other sessions going on meanwhile.
    Attempt a = try_addresses(targets, settle_ms);
    if (a.connected) {
        settle_socket(a.fd);
        started.socket = a.fd;
        return started;
    }
    if (a.pending) {
        ConnectStart waiting = pending(a.fd);
        waiting.pending->targets = std::move(targets);
        return waiting;
    }
    if (!quiet && !a.no_socket) report_socket_error(client, "connect error ", a.error);
    say(failure_text(a, endpoint));
    prompt();
    return started;
}

bool is_connecting(const Session& session) {
    return static_cast<bool>(session.connecting);
}

short connect_events(const Session& session) {
    return session.connecting && session.connecting->lookup ? POLLIN : POLLOUT;
}

namespace {

// The connect of a session ended without a connection: the session goes as if it had never
// been asked for, with the reason; what was typed meanwhile is not sent.
void fail_connect(Client& client, Session* session, std::string reason, int error) {
    PendingConnect pending = std::move(*session->connecting);
    session->connecting.reset();
    const bool quiet = pending.automatic;
    if (!quiet && error != 0) report_socket_error(client, "connect error ", error);
    session->send_queue.clear();
    session->send_queue_start = 0;
    const bool was_active = client.active_session == session;
    // A reopening that failed keeps what the session had (made meanwhile too) for the next try.
    if (pending.reopening) pending.reopening->carry = take_carry(client, *session, true);
    close_session(client, session, false);
    if (was_active) {
        client.active_session =
            pending.previous.empty() ? nullptr : find_session(client, pending.previous);
        update_typing_echo(client);
    }
    if (!reason.empty() && reason.front() == '#') reason.erase(0, 1);
    if (!reason.empty() && reason.back() != '.') reason += '.';
    if (pending.reopening) {
        reopening_failed(client, *pending.reopening, pending.automatic, reason);
        return;
    }
    show_message(client,
                 "#SESSION '" + session->name + "' NOT OPENED: " + reason + " NOTHING SENT.",
                 nullptr);
    show_prompt(client);
}

void finish_connect(Client& client, Session* session) {
    PendingConnect pending = std::move(*session->connecting);
    session->connecting.reset();
    settle_socket(session->socket);
    if (pending.tls) {
        Session* previous =
            pending.previous.empty() ? nullptr : find_session(client, pending.previous);
        session->tls = begin_tls(client, session->socket, session->name, pending.host, pending.port,
                                 pending.pin, previous);
        if (!session->tls) {
            session->send_queue.clear();
            session->send_queue_start = 0;
            const bool was_active = client.active_session == session;
            close_session(client, session, false);
            if (was_active) {
                client.active_session = previous;
                update_typing_echo(client);
            }
            return;
        }
    }
    if (pending.reopening)
        reopening_connected(client, session, *pending.reopening, pending.automatic);
    if (!session->closed) flush_to_mud(client, session);
}

}  // namespace

void advance_connects(Client& client) {
    std::vector<Session*> waiting;
    for (auto& s : client.session_list)
        if (s->connecting && !s->closed) waiting.push_back(s.get());
    for (Session* session : waiting) {
        if (session->closed || !session->connecting) continue;
        PendingConnect& pending = *session->connecting;
        // The port was judged good before the connect began.
        std::string unused;
        const std::uint16_t port = check_port(pending.port, unused);
        const std::string endpoint = endpoint_text(pending.host, port);
        int r = 0;
        if (pending.lookup) {
            if (!lookup_done(*pending.lookup, 0)) {
                if (reconnect_now() >= pending.deadline)
                    fail_connect(client, session,
                                 "NO ADDRESS FOR HOST " + pending.host + " WITHIN " +
                                     duration_text(connect_timeout(client)),
                                 0);
                continue;
            }
            int error = 0;
            std::vector<Target> targets = take_targets(*pending.lookup, error);
            pending.lookup.reset();
            ::close(session->socket);
            session->socket = -1;
            if (std::string why = check_targets(client, targets, pending.host, port, error);
                !why.empty()) {
                fail_connect(client, session, why, 0);
                continue;
            }
            Attempt a = try_addresses(targets, 0);
            pending.targets = std::move(targets);
            if (a.fd < 0) {
                fail_connect(client, session, failure_text(a, endpoint), a.no_socket ? 0 : a.error);
                continue;
            }
            session->socket = a.fd;
            r = a.connected ? 1 : 0;
        } else {
            r = connect_outcome(session->socket, 0);
        }
        if (r < 0) {
            // This address failed: the next ones are tried without waiting in place.
            Attempt a;
            a.error = errno;
            ::close(session->socket);
            session->socket = -1;
            if (!pending.targets.empty()) {
                const int error = a.error;
                a = try_addresses(pending.targets, 0);
                if (a.error == 0) a.error = error;
            }
            if (a.fd >= 0) {
                session->socket = a.fd;
                r = a.connected ? 1 : 0;
            } else {
                fail_connect(client, session, failure_text(a, endpoint), a.no_socket ? 0 : a.error);
                continue;
            }
        }
        if (r == 1) {
            finish_connect(client, session);
            continue;
        }
        if (reconnect_now() >= pending.deadline)
            fail_connect(
                client, session,
                "NO ANSWER FROM " + endpoint + " WITHIN " + duration_text(connect_timeout(client)),
                0);
    }
}

int connect_wait_ms(const Client& client, int wait_ms) {
    const auto now = reconnect_now();
    for (auto& s : client.session_list) {
        if (!s->connecting) continue;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(s->connecting->deadline - now).count();
        wait_ms = static_cast<int>(std::clamp<long long>(left, 0, wait_ms));
    }
    return wait_ms;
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
    session.bytes_sent += sent;
    return static_cast<long>(sent);
}

std::string size_text(std::size_t bytes) {
    return bytes >= (std::size_t{1} << 20) ? std::to_string(bytes >> 20) + " MB"
                                           : std::to_string(bytes >> 10) + " KB";
}

// A server that reads nothing cannot make its session's queue grow without end, nor hold up
// the loop until it reads: past the bound its session is closed, with the reason.
void close_unread(Client& client, Session* session, std::string_view why) {
    show_message(client,
                 "#SERVER OF SESSION '" + session->name + "' READS NOTHING: " + std::string(why),
                 nullptr);
    send_failed(client, session);
}

// Answers that have left the queue no longer wait.
void forget_sent_answers(Session& session) {
    WaitingAnswers& w = session.answers;
    while (!w.ends.empty() && w.ends.front().first <= session.bytes_sent) {
        w.bytes -= w.ends.front().second;
        w.ends.pop_front();
    }
    if (w.ends.empty()) w.last.clear();
}

// The length of the telnet command at the front of `bytes`: IAC verb option, or a whole
// subnegotiation; the rest of the text when it is neither.
std::size_t answer_length(std::string_view bytes) {
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == telcmd::IAC &&
        static_cast<unsigned char>(bytes[1]) != telcmd::SB)
        return 3;
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == telcmd::IAC) {
        for (std::size_t i = 3; i + 1 < bytes.size(); ++i) {
            if (static_cast<unsigned char>(bytes[i]) != telcmd::IAC) continue;
            if (static_cast<unsigned char>(bytes[i + 1]) == telcmd::SE) return i + 2;
            ++i;  // a doubled IAC inside the payload
        }
    }
    return bytes.size();
}

// Answers of one kind to one option replace each other: WILL and WONT, DO and DONT, or one
// option's subnegotiations. 0 for bytes that are no telnet command.
unsigned answer_key(std::string_view answer) {
    if (answer.size() < 3 || static_cast<unsigned char>(answer[0]) != telcmd::IAC) return 0;
    const auto verb = static_cast<unsigned char>(answer[1]);
    const auto option = static_cast<unsigned char>(answer[2]);
    unsigned kind = 0;
    if (verb == telcmd::WILL || verb == telcmd::WONT) kind = 1;
    if (verb == telcmd::DO || verb == telcmd::DONT) kind = 2;
    if (verb == telcmd::SB) kind = 3;
    return kind == 0 ? 0 : kind << 8 | option;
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
    forget_sent_answers(*session);
}

void drop_queued_output(Session& session) {
    if (queued_output(session) > 0 && session.socket >= 0)
        send_now(session, session.send_queue.data() + session.send_queue_start,
                 queued_output(session));
    std::string().swap(session.send_queue);
    session.send_queue_start = 0;
    session.answers = WaitingAnswers{};
}

void write_to_mud(Client& client, std::string_view text, Session* session) {
    if (!session || session->closed) return;
    if (client.switches.secret_line) {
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
    if (line.find('\xff') != std::string::npos) {
        std::string quoted;
        quoted.reserve(line.size() + 8);
        telnet_quote_text(line, quoted);
        line.swap(quoted);
    }
    // Telnet's line end (RFC 854): a server that cuts lines at LF must not see a stray CR
    // at the start of the next line.
    line += "\r\n";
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

namespace {

// Sends what the socket takes without waiting when nothing waits before it. Returns the bytes
// taken, or -1 when the session was closed.
long send_first(Client& client, std::string_view bytes, Session* session) {
    flush_to_mud(client, session);
    if (session->closed) return -1;
    if (queued_output(*session) > 0) return 0;
    const long n = send_now(*session, bytes.data(), bytes.size());
    if (n < 0) {
        send_failed(client, session);
        return -1;
    }
    // Something now waits: the network loop must watch the socket for room.
    if (static_cast<std::size_t>(n) < bytes.size()) wake_network_loop(client);
    return n;
}

}  // namespace

void send_to_mud(Client& client, std::string_view bytes, Session* session) {
    if (!session || session->closed) return;
    // A server that does not read must not hold the keyboard and the other sessions: what its
    // socket does not take waits in the session's queue, which the network loop sends as the
    // socket drains. Once something waits, later text queues behind it, so nothing overtakes.
    const long n = send_first(client, bytes, session);
    if (n < 0 || static_cast<std::size_t>(n) == bytes.size()) return;
    session->send_queue.append(bytes.substr(static_cast<std::size_t>(n)));
    if (queued_output(*session) > SEND_QUEUE_LIMIT)
        close_unread(client, session,
                     "MORE THAN " + size_text(SEND_QUEUE_LIMIT) + " WAIT TO BE SENT.");
}

void send_telnet_answers(Client& client, std::string_view answers, Session* session) {
    if (!session || session->closed || answers.empty()) return;
    const long n = send_first(client, answers, session);
    if (n < 0 || static_cast<std::size_t>(n) == answers.size()) return;
    const auto taken = static_cast<std::size_t>(n);
    // What has to wait goes in whole answers, each once: the same answer to the same option is
    // not queued again while one waits, so a server asking over and over without reading gets
    // one answer. An answer already begun on the socket must be finished whatever it is.
    WaitingAnswers& w = session->answers;
    std::size_t at = 0;
    while (at < answers.size()) {
        const std::string_view answer = answers.substr(at, answer_length(answers.substr(at)));
        const std::size_t end = at + answer.size();
        at = end;
        if (end <= taken) continue;
        const unsigned key = answer_key(answer);
        const bool begun = end - answer.size() < taken;
        if (!begun && key != 0) {
            auto it = w.last.find(key);
            if (it != w.last.end() && it->second.first == answer &&
                it->second.second > session->bytes_sent)
                continue;
        }
        const std::size_t from = begun ? taken : end - answer.size();
        session->send_queue.append(answers.substr(from, end - from));
        const std::uint64_t ends_at = session->bytes_sent + queued_output(*session);
        w.ends.emplace_back(ends_at, answer.size());
        w.bytes += answer.size();
        if (key != 0) w.last[key] = {std::string(answer), ends_at};
    }
    if (w.bytes > TELNET_ANSWER_LIMIT)
        close_unread(client, session,
                     "MORE THAN " + size_text(TELNET_ANSWER_LIMIT) + " OF TELNET ANSWERS WAIT.");
    else if (queued_output(*session) > SEND_QUEUE_LIMIT)
        close_unread(client, session,
                     "MORE THAN " + size_text(SEND_QUEUE_LIMIT) + " WAIT TO BE SENT.");
}

}  // namespace quorle
