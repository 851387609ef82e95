// The TCP side of a session: connecting, reading blocks, sending lines.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/reconnect.h"
#include "session/session_record.h"
#include "tls/tls.h"

namespace quorle {

struct Client;
struct Session;

// A connect that has not finished by then fails, and its session with it.
constexpr std::chrono::milliseconds CONNECT_TIMEOUT{15000};
// How long #session waits in place for its connect: long enough for a loopback or LAN server to
// answer, so such a session is open when the command returns, and short enough for the keyboard.
constexpr std::chrono::milliseconds CONNECT_SETTLE_TIME{50};

struct ConnectTarget {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = AF_INET;
};

// A host name being looked up (connection.cpp).
struct NameLookup;

// A connect under way, held by its session until the network loop sees it end.
struct PendingConnect {
    // Set while the host name is looked up; the session's socket is then a descriptor that
    // becomes readable once the lookup is done.
    std::shared_ptr<NameLookup> lookup;
    std::vector<ConnectTarget> targets;  // addresses still to try, in order
    SteadyTime deadline{};
    // What the session asked for once connected.
    bool tls = false;
    std::optional<tls::Fingerprint> pin;
    std::string host;
    std::string port;
    // The session current when this one was asked for, by name: it may close meanwhile.
    std::string previous;
    // A reopening (#reconnect or an automatic try) reports its outcome its own way.
    std::optional<ClosedSession> reopening;
    bool automatic = false;
};

// What connect_to_server made: a connected socket, one whose connect is still under way
// (`pending` set), or none (socket 0; the reason has been shown).
struct ConnectStart {
    int socket = 0;
    PendingConnectPtr pending;
};
ConnectStart connect_to_server(Client& client, std::string_view host, std::string_view port,
                               Session* session);
// Moves every connect under way on: a finished one opens its session (TLS then begins), a failed
// or late one removes its session with the reason (nothing typed meanwhile was sent).
void advance_connects(Client& client);
// The wait the network loop may make without missing a connect's deadline.
int connect_wait_ms(const Client& client, int wait_ms);
bool is_connecting(const Session& session);
// What the network loop waits for on a connecting session's socket.
short connect_events(const Session& session);
// Bytes read ahead that no block has handed out yet. The socket no longer shows them as
// readable, so whoever waits on it must look here too.
std::size_t buffered_input(const Session& session);
// Sends text followed by CR LF, in the session's charset. What the socket cannot take at once is
// queued and sent, in order, by flush_to_mud as the server reads. A connection found dead, or a
// queue past SEND_QUEUE_LIMIT, closes its session.
void write_to_mud(Client& client, std::string_view text, Session* session);
// One line for the characters write_to_mud had to send as '?' since the last report, if any.
void report_unsendable(Client& client, Session* session);
// Sends the bytes as they are, queued like write_to_mud.
void send_to_mud(Client& client, std::string_view bytes, Session* session);
// Sends telnet answers like send_to_mud. An answer that has to wait is not queued while the same
// answer to the same option still waits, and past TELNET_ANSWER_LIMIT of waiting answers the
// session is closed: a server that asks without reading cannot make the queue grow.
void send_telnet_answers(Client& client, std::string_view answers, Session* session);
// Bytes waiting in the session's send queue.
std::size_t queued_output(const Session& session);
// Sends as much of the queue as the socket takes without waiting.
void flush_to_mud(Client& client, Session* session);
// Before the connection closes: sends what the socket takes at once and frees the rest.
void drop_queued_output(Session& session);
// Acts on how a send to the session went: a link that began to wait wakes the network loop; a
// dead connection or a queue past its limit closes the session, with the reason.
void act_on_send(Client& client, Session* session, LinkSend result);

}  // namespace quorle
