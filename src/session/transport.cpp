/*
 * Reads the transport words after a port, starts TLS on a connected socket and takes its handshake
 * forward without blocking. begin_tls makes the state that the session then owns in link.tls, and
 * advance_handshakes steps it until it is done, has failed or is past its deadline. Between steps,
 * transport_events and handshake_wait_ms say what to poll for and how long. A failed handshake
 * closes the session quietly and goes back to the one that was active before.
 */
#include "session/transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/client.h"
#include "base/screen.h"
#include "session/connection.h"
#include "session/session.h"
#include "session/session_record.h"
#include "session/telnet_session.h"

namespace quorle {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The words are views into `text`, so they are good only as long as the caller's text is.
std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && is_space(text[pos]))
            ++pos;
        std::size_t end = pos;
        while (end < text.size() && !is_space(text[end]))
            ++end;
        // Trailing blanks leave `end` equal to `pos`, and no empty word is added for them.
        if (end > pos) words.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

bool is_tls_word(std::string_view word) {
    // Setting bit 0x20 turns an ASCII capital into its small letter: 'T' is 0x54 and becomes 0x74,
    // 't'. So TLS, Tls and tls all match.
    return word.size() == 3 && (word[0] | 0x20) == 't' && (word[1] | 0x20) == 'l' &&
           (word[2] | 0x20) == 's';
}

std::chrono::milliseconds handshake_timeout(const Client& client) {
    // The testing value counts only when above zero; otherwise the constant applies.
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
    // On a pin mismatch both fingerprints are shown for comparison, and the return leaves out the
    // ready-made command that would accept the new one.
    if (failure.pin_mismatch && state.pin) {
        print_line(client, "#PINNED FINGERPRINT:   " + tls::format_fingerprint(*state.pin),
                   nullptr);
        print_line(client, "#SERVER'S FINGERPRINT: " + seen, nullptr);
        return;
    }
    print_line(client, "#SHA-256 FINGERPRINT: " + seen, nullptr);
    // The command can be offered only when a fingerprint was seen. state.port holds the port word
    // alone, so "tls" appears once in it.
    if (failure.seen)
        print_line(client,
                   "#IF YOU TRUST IT: " + cc + "session {" + state.name + "} {" + state.host + " " +
                       state.port + " tls " + seen + "}",
                   nullptr);
}

void fail_handshake(Client& client, Session* session, const tls::Failure& failure) {
    TlsState& state = *session->link.tls;
    report_failure(client, state, failure);
    // Nothing typed meanwhile goes anywhere: the queue is dropped, not sent in clear.
    link_forget_queue(session->link);
    const bool was_active = client.active_session == session;
    // Copied because close_session destroys the TLS state through end_transport, after which
    // `state` refers to nothing. `failure` must not be used past that point either, as it may
    // belong to the connection.
    const std::string previous = state.previous;
    // Without the announcement there is no "DIED" message, no "disconnected" event and nothing
    // remembered for a reconnect.
    close_session(client, session, false);
    if (was_active) {
        // Looked up by name, since that session may have closed during the handshake; the result
        // is then nullptr and no session is active.
        client.active_session = previous.empty() ? nullptr : find_session(client, previous);
        update_typing_echo(client);
    }
    show_prompt(client);
}

}  // namespace

TransportRequest parse_transport(std::string_view port_text) {
    TransportRequest request;
    std::vector<std::string_view> words = words_of(port_text);
    // A port alone means a plain connection: the request goes back with its defaults.
    if (words.size() < 2) return request;
    if (!is_tls_word(words[1])) {
        request.unknown = words[1];
        return request;
    }
    request.tls = true;
    if (words.size() == 2) return request;
    if (words.size() == 3) request.pin = tls::parse_fingerprint(words[2]);
    // Reached only when something follows "tls". "4000 tls" has returned already; a bad
    // fingerprint, or a fourth word, leaves the pin empty and makes the request malformed.
    request.malformed = !request.pin;
    return request;
}

// Returns nullptr after telling the player why. The socket stays open in that case, and closing it
// is left to the caller, as open_session does.
TlsStatePtr begin_tls(Client& client, int socket, std::string_view name, std::string_view host,
                      std::string_view port_text, const std::optional<tls::Fingerprint>& pin,
                      Session* current) {
    tls::Options options;
    options.host = host;
    options.pin = pin;
    std::string error;
    auto connection = tls::Connection::start(socket, options, error);
    const int flags = ::fcntl(socket, F_GETFL);
    // Without this a handshake step could wait on the server and hold up every other session. If
    // it fails, the connection is dropped so that the branch below reports both kinds of error.
    if (connection && (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0))
        error = "cannot make the socket non-blocking", connection.reset();
    if (!connection) {
        show_message(client, "#TLS: " + error + ".", current);
        show_prompt(client);
        return nullptr;
    }
    TlsStatePtr state(new TlsState);
    state->connection = std::move(connection);
    // Kept as a point on the monotonic clock, so setting the system's time does not move the
    // deadline.
    state->deadline_ms = client.platform.monotonic_ms() + handshake_timeout(client).count();
    state->name = name;
    state->host = host;
    std::vector<std::string_view> words = words_of(port_text);
    // The text may still carry the transport words: "4000 tls" is stored as "4000".
    state->port = words.empty() ? std::string() : std::string(words.front());
    state->pin = pin;
    // The name is kept rather than the pointer, as the session may be gone by the time the
    // handshake fails.
    if (current) state->previous = current->name;
    return state;
}

bool transport_ready(Session& session) {
    return link_ready(session.link);
}

short transport_events(const Session& session, bool have_output) {
    // The order matters: a connect under way comes before TLS, and a handshake before ordinary
    // traffic.
    if (session.connecting) return connect_events(session);
    if (session.link.tls && session.link.tls->handshaking)
        return session.link.tls->wants_write ? POLLOUT : POLLIN;
    return have_output ? POLLIN | POLLOUT : POLLIN;
}

void advance_handshakes(Client& client) {
    // Collected first, because a failed handshake removes its session from the list being walked.
    std::vector<Session*> waiting;
    for (auto& s : client.session_list)
        if (s->link.tls && s->link.tls->handshaking && !s->closed) waiting.push_back(s.get());
    for (Session* session : waiting) {
        if (session->closed) continue;
        TlsState& state = *session->link.tls;
        const tls::Step step = state.connection->handshake();
        if (step == tls::Step::done) {
            // Cleared before the flush, which sends what was typed during the handshake.
            state.handshaking = false;
            flush_to_mud(client, session);
            continue;
        }
        if (step == tls::Step::failed) {
            fail_handshake(client, session, state.connection->failure());
            continue;
        }
        state.wants_write = step == tls::Step::want_write;
        // Tested only after a step that neither finished nor failed, so a handshake that completes
        // just past its deadline still counts.
        if (client.platform.monotonic_ms() >= state.deadline_ms) {
            tls::Failure late;
            const auto ms = handshake_timeout(client).count();
            // Whole seconds are shown as such: 10000 gives "10 s", 1500 gives "1500 ms".
            late.reason = "no answer within " + (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s"
                                                                : std::to_string(ms) + " ms");
            fail_handshake(client, session, late);
        }
    }
}

int handshake_wait_ms(const Client& client, int wait_ms) {
    const std::int64_t now = client.platform.monotonic_ms();
    for (auto& s : client.session_list) {
        if (!s->link.tls || !s->link.tls->handshaking) continue;
        const std::int64_t left = s->link.tls->deadline_ms - now;
        // The wait only ever gets shorter: with 1000 asked and 250 left it becomes 250, and a
        // deadline already past gives 0. `wait_ms` must not be negative, as std::clamp needs its
        // bounds in order.
        wait_ms = static_cast<int>(std::clamp<long long>(left, 0, wait_ms));
    }
    return wait_ms;
}

void end_transport(Session& session) {
    if (!session.link.tls) return;
    // The closing alert is sent only once the handshake is done. close_session calls this before
    // closing the socket, so the alert still has somewhere to go.
    if (!session.link.tls->handshaking) session.link.tls->connection->close_notify();
    session.link.tls.reset();
}

bool is_tls(const Session& session) {
    // Also true during the handshake; handshake_under_way tells the two apart.
    return static_cast<bool>(session.link.tls);
}

bool handshake_under_way(const Session& session) {
    return session.link.tls && session.link.tls->handshaking;
}

std::string transport_details(const Session& session) {
    if (!session.link.tls) return {};
    const TlsState& state = *session.link.tls;
    // Returns before the connection is asked for a version and cipher that are not settled yet.
    if (state.handshaking) return "TLS handshake under way";
    std::string text = state.connection->version() + " " + state.connection->cipher();
    if (auto fp = state.connection->peer_fingerprint())
        text += " SHA-256 " + tls::format_fingerprint(*fp);
    return text;
}

}  // namespace quorle
