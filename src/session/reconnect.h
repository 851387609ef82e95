// Reopening sessions: #reconnect by hand, and the opt-in automatic reconnect with back-off after
// a server dropped the connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "capture/capture_state.h"
#include "files/log_style.h"
#include "files/timers.h"
#include "map/map_state.h"
#include "triggers/lists.h"
#include "triggers/trigger_set.h"

namespace quorle {

struct Client;
struct Session;

using SteadyTime = std::chrono::steady_clock::time_point;

// What a session carries for reconnecting it.
struct SessionReconnect {
    bool automatic = false;    // reconnect by itself after the server drops
    std::string startup_file;  // read after every reopening; empty for none
    bool closed_by_player = false;
    SteadyTime connected_at{};
    // When the last line typed after a password prompt went out; a drop soon after is a
    // refused login, never retried by itself.
    SteadyTime secret_sent_at{};
    bool secret_sent = false;
    // The wait before the next automatic try should this connection drop; 0 for the first.
    std::chrono::milliseconds delay{0};
    int tries = 0;  // automatic tries that led to this connection
};

// A session's log kept open while the session is closed, so that a reconnect writes on in the
// same file. Ended (the html tail, then closed) when no reopening takes it.
struct KeptLog {
    std::FILE* file = nullptr;
    LogStyle style;
    KeptLog() = default;
    KeptLog(const KeptLog&) = delete;
    KeptLog& operator=(const KeptLog&) = delete;
    ~KeptLog();
};

// What the player made in a session that dropped: a reconnect is the same game, so the reopened
// session takes it over instead of starting from the common lists.
struct SessionCarry {
    TriggerSet triggers;
    // Each with the time it had left: they go on where they stopped.
    TimerList timers;
    int path_moves = 0;
    int snooped = 0;
    int ignore_actions = 0;
    std::shared_ptr<KeptLog> log;
    // The capture buffers, lines and all.
    SessionCaptures captures;
    MapSettings map;
};

// Takes the session's definitions, timers, flags and path out of it (the lists are left empty),
// and its open log when `with_log` is set.
std::shared_ptr<SessionCarry> take_carry(Client& client, Session& session, bool with_log);
// Gives a reopened session what the closed one had.
void give_carry(Client& client, Session& session, const SessionCarry& carry);

// A closed session, kept so that it can be reopened with the same address and options.
struct ClosedSession {
    std::string name;
    std::string address;  // host, port and the words after it (tls, a fingerprint)
    std::string charset;
    SessionReconnect reconnect;
    bool pending = false;  // an automatic try is due at `due`
    SteadyTime due{};
    bool terminal_raw = false;  // #terminal raw
    // Shared by the copies a reopening makes; null when nothing was kept.
    std::shared_ptr<SessionCarry> carry;
};

// The client's side: closed sessions newest last, and the back-off settings (tests shorten
// them; the defaults are what players get).
struct ReconnectState {
    std::deque<ClosedSession> closed;
    std::chrono::milliseconds first_delay{2000};
    std::chrono::milliseconds longest_delay{5 * 60 * 1000};
    std::chrono::milliseconds steady_after{10 * 60 * 1000};  // connected this long resets the delay
    std::chrono::milliseconds password_window{10 * 1000};    // a drop this soon after a password
    // Set during an automatic try: connecting shows nothing, the reason lands in `failure`.
    bool quiet = false;
    std::string failure;
};

// Closed sessions remembered at most.
constexpr std::size_t CLOSED_SESSIONS_KEPT = 32;

// The platform's monotonic clock, which the connect deadlines and the back-off go by.
SteadyTime reconnect_now(const Client& client);
// close_session calls this before the session goes: remembers it and, when it was the server
// that dropped an automatic session, schedules the next try.
void remember_closed_session(Client& client, const Session& session,
                             std::shared_ptr<SessionCarry> carry);
// A new session of that name was opened: the closed one is no longer reconnected to.
void forget_closed_session(Client& client, std::string_view name);
// Runs the tries that are due (the network loop calls it each pass).
void run_due_reconnects(Client& client);
// How a reopening whose connect was under way ended (connection.cpp calls these): an automatic
// try reports in one line and, when connected, reads its start-up file; a failed one is
// remembered again, an automatic one with its next try due.
void reopening_connected(Client& client, Session* opened, const ClosedSession& record,
                         bool automatic);
void reopening_failed(Client& client, ClosedSession record, bool automatic, std::string reason);
// The wait the network loop may make without being late for a try.
int reconnect_wait_ms(const Client& client, int wait_ms);

Session* cmd_reconnect(Client& client, std::string& args, Session* session, std::string_view word);
Session* cmd_autoreconnect(Client& client, std::string& args, Session* session,
                           std::string_view word);

}  // namespace quorle
