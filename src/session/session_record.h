// The session record: one connection with its own lists, history, path and log.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "base/limits.h"
#include "capture/capture_state.h"
#include "files/log_style.h"
#include "files/timers.h"
#include "map/map_state.h"
#include "oob/oob_state.h"
#include "replay/replay_state.h"
#include "scrollback/scrollback.h"
#include "session/link.h"
#include "session/reconnect.h"
#include "terminal/terminal_filter.h"
#include "triggers/lists.h"
#include "triggers/multi_line.h"
#include "triggers/trigger_set.h"

namespace quorle {

// A connect still under way (session/connection.h); kept incomplete here.
struct PendingConnect;
struct PendingConnectDeleter {
    void operator()(PendingConnect* pending) const;
};
using PendingConnectPtr = std::unique_ptr<PendingConnect, PendingConnectDeleter>;

// What a session received while another one was active (session/activity.h).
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
    // #log's file and format.
    SessionLog log;
    int ignore_actions = 0;
    // The session's definitions and its path.
    TriggerSet triggers;
    // How far the multi-line actions among them have come in this session's lines.
    MultiLineState multi_line;
    std::array<std::string, HISTORY_SIZE> history;  // 0 newest; an empty text is an empty slot
    int path_moves = 0;
    // Everything between the socket and UTF-8 text.
    Link link;
    std::string partial_line;
    // A password prompt came while the session was active and no secret line has answered it
    // yet: what is typed for the session stays hidden until one does.
    int password_prompt = 0;
    // The end of the line that earlier blocks showed without a line end, so that a prompt cut
    // across blocks is still seen whole.
    std::string prompt_tail;
    // Set while the connection is still being made; the network loop finishes or fails it.
    PendingConnectPtr connecting;
    // What the server sent out of band (GMCP, MSDP, MSSP); the hooks it runs are in `triggers`.
    OobSessionState oob;
    // #delay and #timer: commands run after a while or every so often, in this session.
    TimerList timers;
    // Set by close_session; the record stays readable until the client reaps it.
    bool closed = false;
    // While set (#textin), characters the link sent as '?' are reported at the end.
    int charset_batch = 0;
    SessionReconnect reconnect;
    // Between the charset stage and the lines: what of the server's text reaches the terminal.
    TerminalFilterState terminal;
    // Every line shown for the session.
    Scrollback scrollback;
    SessionActivity activity;
    // Lines routed into named buffers (#capture).
    SessionCaptures captures;
    // The game's map and where the player is on it.
    MapSession map;
    // #record's file, and the recording a replayed session plays.
    SessionReplay replay;
};

}  // namespace quorle
