// The session record: one connection with its own lists, history, path and log.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "charset/charset.h"
#include "core/limits.h"
#include "files/log_style.h"
#include "files/timers.h"
#include "oob/oob_state.h"
#include "scrollback/scrollback.h"
#include "session/reconnect.h"
#include "telnet/telnet.h"
#include "terminal/terminal_filter.h"
#include "triggers/lists.h"
#include "triggers/trigger_set.h"

namespace quorle {

// The TLS side of a session (session/transport.cpp); kept incomplete here.
struct TlsState;
struct TlsStateDeleter {
    void operator()(TlsState* state) const;
};
using TlsStatePtr = std::unique_ptr<TlsState, TlsStateDeleter>;

// A connect still under way (session/connection.h); kept incomplete here.
struct PendingConnect;
struct PendingConnectDeleter {
    void operator()(PendingConnect* pending) const;
};
using PendingConnectPtr = std::unique_ptr<PendingConnect, PendingConnectDeleter>;

// Telnet answers that wait in the send queue because the server does not read. Positions count
// every byte ever handed to the socket, so an answer waits while it ends past `bytes_sent`.
struct WaitingAnswers {
    // Where each waiting answer ends, with its size, oldest first.
    std::deque<std::pair<std::uint64_t, std::size_t>> ends;
    std::size_t bytes = 0;
    // The last answer queued for each kind and option, and where it ends.
    std::unordered_map<unsigned, std::pair<std::string, std::uint64_t>> last;
};

// What a session received while another one was active (core/activity.h).
struct SessionActivity {
    // Not the active session since `mark` was taken.
    bool away = false;
    // The first line of the scrollback the player has not been shown.
    std::uint64_t mark = 0;
    // Text arrived since the session went away, and the one notice of it was given.
    bool unseen = false;
    bool noticed = false;
};

struct Session {
    std::string name;
    std::string address;
    int tick_on = 0;
    int snooped = 0;
    std::FILE* log_file = nullptr;
    // Why a write to the log failed (the log is closed then), until the failure is reported.
    std::string log_failure;
    int ignore_actions = 0;
    // The session's definitions and its path.
    TriggerSet triggers;
    std::array<std::string, HISTORY_SIZE> history;  // 0 newest; an empty text is an empty slot
    int path_moves = 0;
    int socket = -1;
    int previous_block_full = 0;
    int block_was_full = 0;
    std::string partial_line;
    // A password prompt came while the session was active and no secret line has answered it
    // yet: what is typed for the session stays hidden until one does.
    int password_prompt = 0;
    // The end of the line that earlier blocks showed without a line end, so that a prompt cut
    // across blocks is still seen whole.
    std::string prompt_tail;
    // The telnet layer between the socket and the blocks handed out.
    TelnetState telnet;
    // Server bytes received ahead of the blocks handed out so far: [read_ahead_start,
    // read_ahead_end) of read_ahead is still to come. One receive fills many blocks.
    std::string read_ahead;
    std::size_t read_ahead_start = 0;
    std::size_t read_ahead_end = 0;
    // Text for the server its socket has not taken yet: [send_queue_start, end) is still to go.
    std::string send_queue;
    std::size_t send_queue_start = 0;
    // Bytes the socket has taken so far, and the telnet answers among those still queued.
    std::uint64_t bytes_sent = 0;
    WaitingAnswers answers;
    // Set while the connection is still being made; the network loop finishes or fails it.
    PendingConnectPtr connecting;
    // Set for a TLS session; null for a plain one.
    TlsStatePtr tls;
    // What the server sent out of band (GMCP, MSDP, MSSP); the hooks it runs are in `triggers`.
    OobSessionState oob;
    // #delay and #timer: commands run after a while or every so often, in this session.
    TimerList timers;
    // Set by close_session; the record stays readable until the client reaps it.
    bool closed = false;
    // Between the telnet layer and the pipeline: server bytes to UTF-8 and typed text back.
    CharsetState charset;
    // Characters sent as '?' not reported yet; while charset_batch is set (#textin) the report
    // waits for the end.
    std::size_t charset_unsendable = 0;
    int charset_batch = 0;
    SessionReconnect reconnect;
    // Between the charset stage and the lines: what of the server's text reaches the terminal.
    TerminalFilterState terminal;
    // What #log's format words asked for.
    LogStyle log_style;
    // Every line shown for the session.
    Scrollback scrollback;
    SessionActivity activity;
};

}  // namespace quorle
