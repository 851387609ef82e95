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

#include "base/client.h"
#include "base/screen.h"
#include "base/wake.h"
#include "charset/charset.h"
#include "interp/data_text.h"
#include "replay/record.h"
#include "replay/replay.h"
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
        started.pending->deadline = reconnect_now(client) + connect_timeout(client);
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
    session->link.connecting = false;
    const bool quiet = pending.automatic;
    if (!quiet && error != 0) report_socket_error(client, "connect error ", error);
    link_forget_queue(session->link);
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
    session->link.connecting = false;
    settle_socket(session->link.socket);
    if (pending.tls) {
        Session* previous =
            pending.previous.empty() ? nullptr : find_session(client, pending.previous);
        session->link.tls = begin_tls(client, session->link.socket, session->name, pending.host,
                                      pending.port, pending.pin, previous);
        if (!session->link.tls) {
            link_forget_queue(session->link);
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
    flush_to_mud(client, session);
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
                if (reconnect_now(client) >= pending.deadline)
                    fail_connect(client, session,
                                 "NO ADDRESS FOR HOST " + pending.host + " WITHIN " +
                                     duration_text(connect_timeout(client)),
                                 0);
                continue;
            }
            int error = 0;
            std::vector<Target> targets = take_targets(*pending.lookup, error);
            pending.lookup.reset();
            ::close(session->link.socket);
            session->link.socket = -1;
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
            session->link.socket = a.fd;
            r = a.connected ? 1 : 0;
        } else {
            r = connect_outcome(session->link.socket, 0);
        }
        if (r < 0) {
            // This address failed: the next ones are tried without waiting in place.
            Attempt a;
            a.error = errno;
            ::close(session->link.socket);
            session->link.socket = -1;
            if (!pending.targets.empty()) {
                const int error = a.error;
                a = try_addresses(pending.targets, 0);
                if (a.error == 0) a.error = error;
            }
            if (a.fd >= 0) {
                session->link.socket = a.fd;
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
        if (reconnect_now(client) >= pending.deadline)
            fail_connect(
                client, session,
                "NO ANSWER FROM " + endpoint + " WITHIN " + duration_text(connect_timeout(client)),
                0);
    }
}

int connect_wait_ms(const Client& client, int wait_ms) {
    const auto now = reconnect_now(client);
    for (auto& s : client.session_list) {
        if (!s->connecting) continue;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(s->connecting->deadline - now).count();
        wait_ms = static_cast<int>(std::clamp<long long>(left, 0, wait_ms));
    }
    return wait_ms;
}

namespace {

// A dead server ends its own session, not the client. Callers may still hold the session; they
// see `closed` and stop using it.
void send_failed(Client& client, Session* session) {
    const bool was_active = client.active_session == session;
    close_session(client, session);
    if (was_active) client.active_session = activate_next_session(client);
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

}  // namespace

void act_on_send(Client& client, Session* session, LinkSend result) {
    switch (result) {
        case LinkSend::sent:
            break;
        case LinkSend::began_waiting:
            // Something now waits: the network loop must watch the socket for room.
            wake_network_loop(client);
            break;
        case LinkSend::failed:
            send_failed(client, session);
            break;
        case LinkSend::queue_over_limit:
            close_unread(client, session,
                         "MORE THAN " + size_text(SEND_QUEUE_LIMIT) + " WAIT TO BE SENT.");
            break;
        case LinkSend::answers_over_limit:
            close_unread(
                client, session,
                "MORE THAN " + size_text(TELNET_ANSWER_LIMIT) + " OF TELNET ANSWERS WAIT.");
            break;
    }
}

std::size_t buffered_input(const Session& session) {
    return link_buffered(session.link);
}

std::size_t queued_output(const Session& session) {
    return link_queued(session.link);
}

void flush_to_mud(Client& client, Session* session) {
    if (!session || session->closed) return;
    act_on_send(client, session, link_flush(session->link));
}

void drop_queued_output(Session& session) {
    link_drop_queue(session.link);
}

void write_to_mud(Client& client, std::string_view text, Session* session) {
    if (!session || session->closed) return;
    if (client.switches.secret_line) {
        session->reconnect.secret_sent = true;
        session->reconnect.secret_sent_at = reconnect_now(client);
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
    record_sent(client, *session, text, client.switches.secret_line != 0);
    if (replay_shows_send(client, *session, text)) return;
    const LinkSend result = link_send_line(session->link, text);
    if (session->charset_batch == 0) report_unsendable(client, session);
    act_on_send(client, session, result);
}

void report_unsendable(Client& client, Session* session) {
    if (!session || session->link.charset_unsendable == 0) return;
    const std::size_t count = session->link.charset_unsendable;
    session->link.charset_unsendable = 0;
    print_line(client,
               "#" + std::to_string(count) + (count == 1 ? " CHARACTER" : " CHARACTERS") +
                   " NOT IN " + session->link.charset.name + " SENT AS '?'.",
               session);
}

void send_to_mud(Client& client, std::string_view bytes, Session* session) {
    if (!session || session->closed) return;
    act_on_send(client, session, link_send_raw(session->link, bytes));
}

void send_telnet_answers(Client& client, std::string_view answers, Session* session) {
    if (!session || session->closed) return;
    act_on_send(client, session, link_send_answers(session->link, answers));
}

}  // namespace quorle
