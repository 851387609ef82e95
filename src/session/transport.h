// The TLS side of a session around its link (session/link.h): the words after the port, setting
// TLS up, the handshake in the network loop with its deadline, and what the network loop waits
// for. The link itself reads and sends through TLS or not, whichever the session has.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "session/session_record.h"
#include "tls/tls.h"

namespace quorle {

struct Client;
struct Session;

// A handshake that has not finished by then fails, and the session with it.
constexpr std::chrono::milliseconds TLS_HANDSHAKE_TIMEOUT{10000};

// What the words after the port ask for: `tls`, optionally followed by a pinned fingerprint.
// Other words are ignored, as before.
struct TransportRequest {
    bool tls = false;
    std::optional<tls::Fingerprint> pin;
    bool malformed = false;  // `tls` followed by anything but one fingerprint
    // A word after the port that is not `tls` (`ssl`, say): refused rather than taken for plain
    // text, which would send the login in clear.
    std::string unknown;
};
TransportRequest parse_transport(std::string_view port_text);

// Puts a connected socket under TLS for the session `name` about to be opened; the handshake
// then runs in the network loop. Null when TLS cannot even be set up (the reason was shown).
// `current` is the session that was current when the command ran: it becomes active again if
// the handshake fails while the new session is active.
TlsStatePtr begin_tls(Client& client, int socket, std::string_view name, std::string_view host,
                      std::string_view port_text, const std::optional<tls::Fingerprint>& pin,
                      Session* current);

// True when a receive now would not wait.
bool transport_ready(Session& session);
// What the network loop waits for on the session's socket.
short transport_events(const Session& session, bool have_output);

// Advances every TLS handshake under way: a finished one sends the text typed meanwhile, a
// failed or late one removes its session with the reason (nothing typed was sent).
void advance_handshakes(Client& client);
// The wait the network loop may make without missing a handshake's deadline.
int handshake_wait_ms(const Client& client, int wait_ms);
// Before the socket closes: close_notify for an established TLS session, then the state goes.
void end_transport(Session& session);

bool is_tls(const Session& session);
// True while the session's TLS handshake is under way: nothing it is sent can go yet.
bool handshake_under_way(const Session& session);
// "TLSv1.3 TLS_AES_256_GCM_SHA384 SHA-256 AB:CD:...", or the handshake's state.
std::string transport_details(const Session& session);

}  // namespace quorle
