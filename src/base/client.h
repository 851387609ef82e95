// The client context: every piece of state that lives for the whole run, owned by one object so
// that a test (or a fuzzer) can build a fresh client and drive it.
#pragma once

#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/fair_mutex.h"
#include "base/limits.h"
#include "base/pane_state.h"
#include "base/platform.h"
#include "base/status_state.h"
#include "capture/capture_state.h"
#include "detach/detach_state.h"
#include "interp/interp_state.h"
#include "interp/switches.h"
#include "lab/lab_state.h"
#include "oob/oob_state.h"
#include "reader/reader_state.h"
#include "scrollback/scrollback.h"
#include "session/pipeline_state.h"
#include "session/session_record.h"
#include "triggers/lists.h"
#include "triggers/trigger_set.h"

namespace quorle {

// Compiled prefilters over trigger lists (triggers/prefilter.h).
struct PrefilterCache;
// False when QUORLE_NO_PREFILTER is set to anything but "" or "0" (triggers/prefilter.cpp).
bool prefilter_wanted(const Environment& environment);
// The Lua state and its scripts' definitions (lua/lua_state.h).
struct LuaState;
struct LuaStateDeleter {
    void operator()(LuaState* state) const;
};

// The terminal as the screen code sees it.
struct ScreenState {
    // Window size, read at start and after every SIGWINCH.
    WindowSize size;
    // Typed text is UTF-8 (a UTF-8 locale): characters are code points with display widths.
    bool utf8 = false;
    // The divider row #split asked for; 0 when it asked for none (the row then follows the
    // window height).
    int split_request = 0;
    // The keypad sends its own sequences (DECKPAM) because a keypad key is bound. Read by the
    // signal thread too, which gives the keypad back around a suspend.
    std::atomic<bool> keypad_application{false};
    // Rows between the output area and the divider held by the status line (0 or 1).
    int status_rows = 0;
    // Modes (terminal_mode bits) that a session's raw text may have set; every exit resets them.
    unsigned server_modes = 0;
    // Split mode is on: output above the divider at split_row, typing below it, the cursor's
    // place in the typed line at input_row/input_col.
    int split_active = 0;
    int split_row = 0;
    int input_row = 0;
    int input_col = 0;
    // What the input rows show of the typed line: the first row of the laid-out line shown, and
    // how many input rows hold text now.
    int input_view_top = 0;
    int input_rows_shown = 1;
    // The column (from 1) that output has reached on its last row.
    int output_column = 0;
    // Output has been written since the typed line was last drawn: #redraw draws it again.
    int input_disturbed = 0;
};

// The line editor: the typed text, the cursor and what the keys keep between lines (app/
// edit_model.h changes them; app/editor.cpp draws them).
struct EditorState {
    // The line being typed.
    std::string input_line;
    // The line Enter finished last.
    std::string completed_line;
    // The last line typed with typing shown, which Ctrl-D brings back.
    std::string previous_line;
    // The history entry the arrow keys stand on; -1 when none.
    int history_index = -1;
    // Bytes of input_line after the cursor, which stands on a character boundary. Counted from
    // the end so that a line set from elsewhere has the cursor after it.
    std::size_t after_cursor = 0;
    std::size_t cursor(const std::string& line) const {
        return line.size() - std::min(after_cursor, line.size());
    }
    // What the last Ctrl-W or Ctrl-K removed, for Ctrl-Y.
    std::string yank;
    // Extended key code -> command line it runs.
    std::map<int, std::string> bindings;
    // Set by line_editor when a bound key was pressed: the command line to run.
    std::string bound_command;
    // Bytes typed into the line that did not fit in it, and that count for the line Enter
    // completed: such a line is not what was typed, so it is not sent.
    std::size_t dropped = 0;
    std::size_t completed_dropped = 0;
    // Plain mode: the screen column (from 1) where the typed line starts, when known (0: not
    // known); lets #redraw erase a typed line that wrapped.
    int typed_start_column = 0;
};

// The ticker (files/ticker.h).
struct TickerState {
    // Seconds between the server's ticks (#ticksize).
    int tick_period = 75;
    // Where the tick count runs from, on the calendar clock in whole seconds.
    std::int64_t start_time = 0;
    int seconds_to_tick = 0;
    // Raised by the tick thread before it takes the critical section; the network loop clears it
    // before each wait and discards a wait result obtained while it is raised.
    std::atomic<int> tick_interrupt{0};
};

// What the network loop keeps between passes.
struct LoopState {
    // Descriptor the network loop also waits on, so it can be woken when a session opens.
    int wake_fd = -1;
    // Write end of the pipe behind wake_fd (see wake_network_loop).
    int wake_write_fd = -1;
    // Set by the signal thread on SIGWINCH; the network loop calls window_resized.
    std::atomic<int> resize_pending{0};
    // The wait set and ready sessions, kept so that a pass allocates nothing.
    std::vector<pollfd> poll_set;
    std::vector<Session*> ready_sessions;
};

struct CompletionState {
    std::vector<std::string> words;
};

struct PrefilterState {
    // Trigger lists are walked through a literal prefilter unless this is off (QUORLE_NO_PREFILTER
    // set); the hidden switch lets a run's screen bytes be compared with and without it.
    bool on = true;
    // A shared_ptr only so that its type can stay incomplete here.
    std::shared_ptr<PrefilterCache> cache;
};

// Where the client looks for its files.
struct Places {
    std::string home_dir = ".";
    // Where #help looks first, and where the installed help file lives (empty: the directory
    // chosen at build time).
    std::string help_dir = ".";
    std::string help_data_dir;
    // The running program's directory, where a build keeps the shipped files one folder up;
    // empty when unknown (tests).
    std::string program_dir;
};

// Hooks for fuzzing and tests.
struct TestingHooks {
    // When command_budget is >= 0 every run_input_line spends one unit and does nothing once it
    // is spent; loopback_only refuses connections off 127.0.0.1.
    std::int64_t command_budget = -1;
    bool loopback_only = false;
    // Replaces TLS_HANDSHAKE_TIMEOUT (session/transport.h) when above zero.
    std::chrono::milliseconds tls_handshake_timeout{0};
    // Replaces CONNECT_TIMEOUT (session/connection.h) when above zero; a host name's lookup
    // first waits lookup_delay, as a slow resolver would.
    std::chrono::milliseconds connect_timeout{0};
    std::chrono::milliseconds lookup_delay{0};
};

// What sessions opened from now on start with.
struct NewSessionDefaults {
    // Their charset (#charset default).
    std::string charset{DEFAULT_CHARSET};
    // They pass escape sequences to the terminal (#terminal raw).
    bool terminal_raw = false;
    // #record named this file with no session active: the next session opened records to it.
    std::string record_path;
};

struct Client {
    explicit Client(Platform& platform)
        : platform(platform),
          environment(platform.environment()),
          prefilter{prefilter_wanted(environment), nullptr} {}
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();

    Platform& platform;
    // The environment variables as they were at start.
    Environment environment;

    // The one critical section shared by the main, keyboard and tick threads. Fair, so that a
    // waiting key goes before the network loop's next pass.
    FairMutex critical;

    // Flags that turn features on and off (interp/switches.h).
    Switches switches;

    // Screen.
    ScreenState screen;

    // Line editor.
    EditorState editor;
    // Scrollback size, paging and the last search.
    ScrollbackState scrollback;

    // Sessions, newest first. Closed sessions are parked until no caller can still hold them.
    std::list<std::unique_ptr<Session>> session_list;
    std::vector<std::unique_ptr<Session>> closed_sessions;
    Session* active_session = nullptr;

    // Common lists: used while no session is current and copied into new sessions; and the
    // definition counters.
    TriggerSet defaults;

    // Out-of-band settings and the status line.
    OobClientState oob;
    StatusLineState status;
    // Panes of the split screen around the output area.
    PaneState panes;

    // Arguments, expression tokens and the command run in progress.
    InterpState interp;
    TickerState ticker;
    // The network loop's wake-up pipe and the buffers of its passes.
    LoopState loop;
    // Tab completion words in list order.
    CompletionState completion;
    Places places;
    TestingHooks testing;
    PrefilterState prefilter;

    // The incoming pipeline's buffers and the block it is walking.
    PipelineState incoming;

    NewSessionDefaults new_sessions;
    // Closed sessions for #reconnect and the automatic tries.
    ReconnectState reconnect;
    // #test's probe over the pipeline and #profile's counts.
    LabState lab;
    // The line #capture takes, and where GMCP chat goes.
    CaptureClientState capture;
    // Reader mode, speech and the review keys.
    ReaderState reader;
    // Detaching and attaching the terminal.
    DetachState detach;

    // Frees sessions closed earlier; called where no caller can still point at them.
    void reap_closed_sessions() { closed_sessions.clear(); }

    // Last, so that it goes first: its scripts may still refer to sessions.
    std::unique_ptr<LuaState, LuaStateDeleter> lua;
};

// Scoped holder of the critical section.
using CriticalSection = std::lock_guard<FairMutex>;

}  // namespace quorle
