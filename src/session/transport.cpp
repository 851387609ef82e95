#include "session/transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/client.h"
#include "core/screen.h"
#include "session/connection.h"
#include "session/session.h"
#include "session/session_record.h"
#include "session/telnet_session.h"

namespace quorle {

struct TlsState {
    std::unique_ptr<tls::Connection> connection;
    std::chrono::steady_clock::time_point deadline;
    bool handshaking = true;
    bool wants_write = false;
    // For the messages of a failed handshake.
    std::string name;
    std::string host;
    std::string port;
    std::optional<tls::Fingerprint> pin;
    // The session current when this one was asked for, by name: it may close meanwhile.
    std::string previous;
};

void TlsStateDeleter::operator()(TlsState* state) const {
    delete state;
}

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && is_space(text[pos]))
            ++pos;
        std::size_t end = pos;
        while (end < text.size() && !is_space(text[end]))
            ++end;
        if (end > pos) words.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

bool is_tls_word(std::string_view word) {
    return word.size() == 3 && (word[0] | 0x20) == 't' && (word[1] | 0x20) == 'l' &&
           (word[2] | 0x20) == 's';
}

std::chrono::milliseconds handshake_timeout(const Client& client) {
    return client.testing.tls_handshake_timeout.count() > 0 ? client.testing.tls_handshake_timeout
                                                            : TLS_HANDSHAKE_TIMEOUT;
}

// Tells the player why the session did not open; one block of lines, shown whichever session is
// active.
void report_failure(Client& client, const TlsState& state, const tls::Failure& failure) {
    const std::string cc(1, client.switches.command_char);
    if (!failure.certificate) {
        print_line(client,
                   "#TLS HANDSHAKE WITH '" + state.name + "' FAILED: " + failure.reason +
                       ". NO SESSION OPENED, NOTHING SENT.",
                   nullptr);
        return;
    }
    print_line(client,
               "#TLS CERTIFICATE OF '" + state.name + "' REFUSED: " + failure.reason +
                   ". NO SESSION OPENED, NOTHING SENT.",
               nullptr);
    const std::string seen =
        failure.seen ? tls::format_fingerprint(*failure.seen) : std::string("(none)");
    if (failure.pin_mismatch && state.pin) {
        print_line(client, "#PINNED FINGERPRINT:   " + tls::format_fingerprint(*state.pin),
                   nullptr);
        print_line(client, "#SERVER'S FINGERPRINT: " + seen, nullptr);
        return;
    }
    print_line(client, "#SHA-256 FINGERPRINT: " + seen, nullptr);
    if (failure.seen)
        print_line(client,
                   "#IF YOU TRUST IT: " + cc + "session {" + state.name + "} {" + state.host + " " +
                       state.port + " tls " + seen + "}",
                   nullptr);
}

void fail_handshake(Client& client, Session* session, const tls::Failure& failure) {
    TlsState& state = *session->tls;
    report_failure(client, state, failure);
    // Nothing typed meanwhile goes anywhere: the queue is dropped, not sent in clear.
    session->send_queue.clear();
    session->send_queue_start = 0;
    const bool was_active = client.active_session == session;
    const std::string previous = state.previous;
    close_session(client, session, false);
    if (was_active) {
        client.active_session = previous.empty() ? nullptr : find_session(client, previous);
        update_typing_echo(client);
    }
    show_prompt(client);
}

}  // namespace

TransportRequest parse_transport(std::string_view port_text) {
    TransportRequest request;
    std::vector<std::string_view> words = words_of(port_text);
    if (words.size() < 2) return request;
    if (!is_tls_word(words[1])) {
        request.unknown = words[1];
        return request;
    }
    request.tls = true;
    if (words.size() == 2) return request;
    if (words.size() == 3) request.pin = tls::parse_fingerprint(words[2]);
    request.malformed = !request.pin;
    return request;
}

TlsStatePtr begin_tls(Client& client, int socket, std::string_view name, std::string_view host,
                      std::string_view port_text, const std::optional<tls::Fingerprint>& pin,
                      Session* current) {
    tls::Options options;
    options.host = host;
    options.pin = pin;
    std::string error;
    auto connection = tls::Connection::start(socket, options, error);
    const int flags = ::fcntl(socket, F_GETFL);
    if (connection && (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0))
        error = "cannot make the socket non-blocking", connection.reset();
    if (!connection) {
        show_message(client, "#TLS: " + error + ".", current);
        show_prompt(client);
        return nullptr;
    }
    TlsStatePtr state(new TlsState);
    state->connection = std::move(connection);
    state->deadline = std::chrono::steady_clock::now() + handshake_timeout(client);
    state->name = name;
    state->host = host;
    std::vector<std::string_view> words = words_of(port_text);
    state->port = words.empty() ? std::string() : std::string(words.front());
    state->pin = pin;
    if (current) state->previous = current->name;
    return state;
}

long transport_recv(Session& session, char* data, std::size_t size, bool dont_wait) {
    if (session.connecting) {
        errno = EAGAIN;
        return -1;
    }
    if (!session.tls) {
        ssize_t n;
        do {
            n = ::recv(session.socket, data, size, dont_wait ? MSG_DONTWAIT : 0);
        } while (n < 0 && errno == EINTR);
        return n;
    }
    TlsState& state = *session.tls;
    if (state.handshaking) {
        errno = EAGAIN;
        return -1;
    }
    // Whole records are gathered up to the size asked, so one receive fills as much as a
    // plain one would.
    std::size_t total = 0;
    for (;;) {
        const long n = state.connection->read(data + total, size - total);
        if (n > 0) {
            total += static_cast<std::size_t>(n);
            if (total == size) return static_cast<long>(total);
            continue;
        }
        if (total > 0) return static_cast<long>(total);  // the end or a failure shows next time
        if (n == 0) return 0;
        if (n == tls::FAILED) {
            errno = EPROTO;
            return -1;
        }
        if (dont_wait) {
            errno = EAGAIN;
            return -1;
        }
        pollfd p{session.socket,
                 static_cast<short>(state.connection->wants_write() ? POLLOUT : POLLIN), 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) return -1;
    }
}

long transport_send(Session& session, const char* data, std::size_t size) {
    // Nothing goes before the connection is made; it waits in the queue.
    if (session.connecting) {
        errno = EAGAIN;
        return -1;
    }
    // MSG_NOSIGNAL: a server that went away must not kill the client with SIGPIPE.
    if (!session.tls) return ::send(session.socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    TlsState& state = *session.tls;
    if (state.handshaking) {
        errno = EAGAIN;
        return -1;
    }
    const long n = state.connection->write(data, size);
    if (n >= 0) return n;
    errno = n == tls::WOULD_BLOCK ? EAGAIN : EPIPE;
    return -1;
}

std::size_t transport_pending(const Session& session) {
    return session.tls ? session.tls->connection->pending() : 0;
}

bool transport_ready(Session& session) {
    if (session.connecting) return false;
    if (session.tls) return !session.tls->handshaking && session.tls->connection->readable();
    pollfd p{session.socket, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

short transport_events(const Session& session, bool have_output) {
    if (session.connecting) return connect_events(session);
    if (session.tls && session.tls->handshaking) return session.tls->wants_write ? POLLOUT : POLLIN;
    return have_output ? POLLIN | POLLOUT : POLLIN;
}

void advance_handshakes(Client& client) {
    std::vector<Session*> waiting;
    for (auto& s : client.session_list)
        if (s->tls && s->tls->handshaking && !s->closed) waiting.push_back(s.get());
    for (Session* session : waiting) {
        if (session->closed) continue;
        TlsState& state = *session->tls;
        const tls::Step step = state.connection->handshake();
        if (step == tls::Step::done) {
            state.handshaking = false;
            flush_to_mud(client, session);
            continue;
        }
        if (step == tls::Step::failed) {
            fail_handshake(client, session, state.connection->failure());
            continue;
        }
        state.wants_write = step == tls::Step::want_write;
        if (std::chrono::steady_clock::now() >= state.deadline) {
            tls::Failure late;
            const auto ms = handshake_timeout(client).count();
            late.reason = "no answer within " + (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s"
                                                                : std::to_string(ms) + " ms");
            fail_handshake(client, session, late);
        }
    }
}

int handshake_wait_ms(const Client& client, int wait_ms) {
    const auto now = std::chrono::steady_clock::now();
    for (auto& s : client.session_list) {
        if (!s->tls || !s->tls->handshaking) continue;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(s->tls->deadline - now).count();
        wait_ms = static_cast<int>(std::clamp<long long>(left, 0, wait_ms));
    }
    return wait_ms;
}

void end_transport(Session& session) {
    if (!session.tls) return;
    if (!session.tls->handshaking) session.tls->connection->close_notify();
    session.tls.reset();
}

bool is_tls(const Session& session) {
    return static_cast<bool>(session.tls);
}

bool handshake_under_way(const Session& session) {
    return session.tls && session.tls->handshaking;
}

std::string transport_details(const Session& session) {
    if (!session.tls) return {};
    const TlsState& state = *session.tls;
    if (state.handshaking) return "TLS handshake under way";
    std::string text = state.connection->version() + " " + state.connection->cipher();
    if (auto fp = state.connection->peer_fingerprint())
        text += " SHA-256 " + tls::format_fingerprint(*fp);
    return text;
}

}  // namespace quorle
