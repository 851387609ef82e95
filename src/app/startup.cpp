#include "app/startup.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "app/keys.h"
#include "app/layout.h"
#include "app/panes.h"
#include "app/status_line.h"
#include "base/client.h"
#include "base/posix_platform.h"
#include "base/screen.h"
#include "detach/detach.h"
#include "files/command_files.h"
#include "files/completion.h"
#include "files/file_places.h"
#include "files/ticker.h"
#include "files/timers.h"
#include "lua/lua_command.h"
#include "lua/lua_store.h"
#include "reader/reader.h"
#include "replay/replay.h"
#include "session/connection.h"
#include "session/pipeline.h"
#include "session/reconnect.h"
#include "session/session.h"
#include "session/transport.h"
#include "triggers/lists.h"

namespace quorle {

namespace {

constexpr int BANNER_WIDTH = 50;
constexpr const char* READER_OPTION = "--reader";
constexpr const char* HANGUP_OPTION = "--detach-on-hangup";
constexpr const char* NAME_OPTION = "--name";
constexpr int NETWORK_WAIT_MS = 3000;
// Screen bytes the terminal may have waiting before the network loop stops reading servers.
// Typed characters are echoed behind them, so this bounds the echo's delay under a flood too:
// about 13 ms for a terminal that takes only 5 MB a second.
constexpr std::size_t SCREEN_BACKLOG_LIMIT = 64 * 1024;
constexpr std::size_t HOME_DIR_CAPACITY = 1023;
// How long the signal thread waits for the critical section before it leaves without it (a
// command may be blocked reading a key, e.g. a #help pause).
constexpr auto SIGNAL_LOCK_PATIENCE = std::chrono::seconds(2);

constexpr const char* FAREWELL_LINES[] = {
    "\n\rYour fireball hits QUORLE with full force, causing an immediate death.\n\r",
    "QUORLE is dead! R.I.P.\n\r",
    "Your blood freezes as you hear QUORLE's death cry.\n\r",
};

std::string centred_banner_line(std::string_view text) {
    std::size_t inner = BANNER_WIDTH - 2;
    std::size_t left = (inner - text.size()) / 2;
    std::string line = "#";
    line.append(left, ' ');
    line += text;
    line.append(inner - left - text.size(), ' ');
    line += '#';
    return line;
}

sigset_t quit_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGWINCH);
    sigaddset(&set, SIGCONT);
    return set;
}

void say_farewell(Client& client) {
    for (const char* line : FAREWELL_LINES)
        client.platform.write_out(line);
}

// Ctrl-C while commands run asks the run to stop instead of ending the client. True when the
// run took the request; false when no run was active, or the run ended without taking it (the
// key then keeps its meaning at rest), or it did not come back by `deadline` (it waits for a
// key, say, and the client ends as before).
bool interrupt_command_run(Client& client, std::chrono::steady_clock::time_point deadline) {
    if (!client.interp.command_run_active) return false;
    client.interp.interrupt_requested = true;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!client.interp.interrupt_requested) return true;
        if (!client.interp.command_run_active) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return !client.interp.interrupt_requested.exchange(false);
}

[[noreturn]] void signal_thread(Client& client) {
    sigset_t set = quit_signals();
    auto* posix = dynamic_cast<PosixPlatform*>(&client.platform);
    std::chrono::steady_clock::time_point deadline;
    for (;;) {
        int signal_number = 0;
        if (sigwait(&set, &signal_number) != 0) continue;
        deadline = std::chrono::steady_clock::now() + SIGNAL_LOCK_PATIENCE;
        // Ctrl-C during #system stops the command, not the client.
        if (signal_number == SIGINT && posix && posix->ctrl_c_belongs_to_shell()) continue;
        if (signal_number == SIGINT && interrupt_command_run(client, deadline)) continue;
        // With detaching asked for, a lost terminal detaches; a detached client has none to lose.
        if (signal_number == SIGHUP && (client.detach.on_hangup || client.detach.detached)) {
            if (client.critical.try_lock_until(deadline)) {
                detach_client(client);
                client.critical.unlock();
            }
            continue;
        }
        if (signal_number == SIGWINCH) {
            // Handled by the network loop: this thread must never wait for the critical
            // section before a quit signal, which a command reading a key may hold.
            client.loop.resize_pending = 1;
            wake_network_loop(client);
            continue;
        }
        if (signal_number == SIGTSTP) {
            // Ctrl-Z: hand the shell a normal terminal while stopped. The stop takes effect some
            // time after kill returns, and an interactive shell sets the terminal its own way
            // meanwhile and again before it continues us: the raw mode comes back on SIGCONT.
            if (posix && !posix->shell_running()) {
                // The shell gets its usual keypad back, as it gets its usual terminal.
                if (client.screen.keypad_application) {
                    client.platform.write_out("\x1b>");
                    posix->flush_output();
                }
                posix->restore_terminal();
                ::kill(::getpid(), SIGSTOP);
            }
            continue;
        }
        if (signal_number == SIGCONT) {
            // Continued (fg, or bg and later fg): raw again once the terminal is ours. A client
            // continued in the background waits for the fg that continues it again.
            if (posix && !posix->shell_running() && posix->in_foreground()) {
                posix->enter_raw_mode();
                // Whatever ran meanwhile may have set the keypad back to digits: bound keypad
                // keys need their own sequences again.
                if (client.screen.keypad_application) client.platform.write_out("\x1b=");
                // The shell wrote over the screen meanwhile: the split layout is drawn again.
                client.loop.resize_pending = 1;
                wake_network_loop(client);
            }
            continue;
        }
        break;
    }
    if (!client.critical.try_lock_until(deadline)) {
        // Another thread is stuck inside; its state cannot be touched, but the player still
        // gets the terminal back and the usual farewell.
        leave_screen_modes(client);
        if (client.screen.split_active) client.platform.write_out("\x1b[0m\x1b[2J");
        say_farewell(client);
        client.platform.exit_process(0);
    }
    quit_on_signal(client);
}

// The signals that end the client are blocked in every thread and taken by one thread with
// sigwait, so the farewell runs as ordinary code under the critical section.
void install_signal_thread(Client& client) {
    sigset_t set = quit_signals();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) fatal_error(client, "signal SIGTERM");
    try {
        std::thread([&client] { signal_thread(client); }).detach();
    } catch (const std::system_error&) {
        fatal_error(client, "signal SIGINT");
    }
}

bool readable_file(const std::string& path) {
    // Non-blocking: a FIFO in the file's place must not hold up the start; reading it is
    // refused with a message later.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd > 0) {
        ::close(fd);
        return true;
    }
    if (fd == 0) ::close(fd);
    return false;
}

void drain_wake_pipe(Client& client) {
    char buffer[64];
    while (::read(client.loop.wake_fd, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace

void show_banner(Client& client) {
    std::string stars(BANNER_WIDTH, '#');
    char second[BANNER_WIDTH + 16];
    std::snprintf(second, sizeof second, "#              Q U O R L E %12s", VERSION_TEXT);
    std::string line2 = second;
    line2.resize(BANNER_WIDTH - 1, ' ');
    line2 += '#';
    print_line(client, stars, nullptr);
    print_line(client, line2, nullptr);
    print_line(client, centred_banner_line("QUORLE - play your MUDs from the console"), nullptr);
    print_line(client, centred_banner_line("sessions, aliases, actions, paths, ticker"), nullptr);
    print_line(client, centred_banner_line("Written by the quorle developers"), nullptr);
    print_line(client, centred_banner_line("for Linux terminals, in C++20"), nullptr);
    print_line(client, centred_banner_line("Thanks to every MUD and its players!"), nullptr);
    print_line(client, stars, nullptr);
}

int check_command_line(const std::vector<std::string>& arguments, std::string& out,
                       std::string& err, const std::string& program_dir) {
    const std::string usage =
        "Usage: quorle [-v] [--reader] [FILE]\n"
        "       quorle --replay FILE [--commands FILE] [--out FILE]\n"
        "       quorle --attach [NAME] [--read-only] | --list\n";
    if (!arguments.empty() && arguments[0] == "--help") {
        // The folders really searched, from where this program is and the installed prefix.
        std::string folders;
        for (const std::string& folder : shipped_file_folders(program_dir))
            folders += "  " + folder + "\n";
        out = usage +
              "A console client for MUD servers.\n"
              "\n"
              "  -v         read the command file with every message shown\n"
              "  FILE       command file to read at start; no start-up file is read then\n"
              "  --reader   reader mode: output only appended, for screen readers (#help reader)\n"
              "  --name NAME  the name to attach to after #detach (else the process id)\n"
              "  --detach-on-hangup  a lost terminal detaches instead of ending the client\n"
              "  --attach [NAME] [--read-only]  attach this terminal to a detached client\n"
              "  --list     list the detached clients\n"
              "  --help     show this help and exit\n"
              "  --version  show the version and exit\n"
              "  --replay FILE [--commands FILE] [--out FILE]\n"
              "             play a recording of #record at once, with no terminal: read the\n"
              "             command file first, then write every line shown as plain text to\n"
              "             the --out file (or standard output); a line the session would\n"
              "             send shows as \"#WOULD SEND: line\"\n"
              "\n"
              "Files, looked for in the current directory, then in $HOME:\n"
              "  .quorlerc     start-up commands (read when no FILE is given), last in\n"
              "                $XDG_CONFIG_HOME/quorle/quorlerc (~/.config/quorle/quorlerc)\n"
              "  tab.txt       completion words (.tab.txt in $HOME)\n"
              "  .qu_help.txt  help text\n"
              "The last two are then looked for in these folders, in this order:\n" +
              folders +
              "\n"
              "Environment:\n"
              "  HOME                  the second place searched for those files\n"
              "  XDG_CONFIG_HOME       where quorle/quorlerc is looked for last\n"
              "  LC_ALL, LC_CTYPE, LANG  a UTF-8 locale makes typed characters whole code\n"
              "                        points with their display widths\n";
        return 0;
    }
    if (!arguments.empty() && arguments[0] == "--version") {
        std::string version = VERSION_TEXT;
        version.erase(version.find_last_not_of(' ') + 1);
        out = "quorle " + version + "\n";
        return 0;
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.empty() || argument[0] != '-') continue;
        // -v counts by its first two characters, and only in the first place.
        if (i == 0 && argument.compare(0, 2, "-v") == 0) continue;
        if (argument == READER_OPTION || argument == HANGUP_OPTION) continue;
        if (argument == NAME_OPTION && i + 1 < arguments.size()) {
            ++i;
            continue;
        }
        err = "quorle: unknown option '" + argument + "'\n" + usage +
              "Try 'quorle --help' for more information.\n";
        return 2;
    }
    return -1;
}

void start_client(Client& client, const std::vector<std::string>& given) {
    // --reader counts wherever it stands; -v and the file name keep their places without it.
    std::vector<std::string> arguments;
    client.detach.name = std::to_string(::getpid());
    for (std::size_t i = 0; i < given.size(); ++i) {
        const std::string& argument = given[i];
        if (argument == READER_OPTION)
            set_reader_mode(client, true);
        else if (argument == HANGUP_OPTION)
            client.detach.on_hangup = true;
        else if (argument == NAME_OPTION && i + 1 < given.size())
            client.detach.name = given[++i];
        else
            arguments.push_back(argument);
    }
    if (auto* posix = dynamic_cast<PosixPlatform*>(&client.platform))
        posix->set_resize_hook([&client] {
            client.loop.resize_pending = 1;
            wake_network_loop(client);
        });
    client.screen.split_active = 0;
    client.screen.input_disturbed = 0;
    client.screen.size = client.platform.window_size();
    load_completion_words(client);
    client.editor.input_line.clear();
    client.editor.history_index = -1;
    show_banner(client);
    // Whatever the signal and tick threads read is set before they start: a thread must never
    // see state that is reset after it began to use it.
    client.ticker.start_time = client.platform.now();
    client.defaults = TriggerSet{};
    client.switches.message_flags.fill(1);
    client.places.home_dir = ".";
    // The signal thread wakes the network loop through this pipe on SIGWINCH.
    open_wake_pipe(client);
    install_signal_thread(client);
    try {
        std::thread([&client] { tick_thread(client); }).detach();
    } catch (const std::system_error&) {
        fatal_error(client, "signal SIGALRM");
    }
    // The tick thread already runs and may announce ticks in sessions the start-up file opens;
    // the start-up file therefore holds the critical section like any other command text.
    CriticalSection guard(client.critical);
    read_startup_file(client, arguments);
    load_init_lua(client);
}

void read_startup_file(Client& client, const std::vector<std::string>& arguments) {
    std::size_t file_argument = 0;
    if (!arguments.empty() && arguments[0].compare(0, 2, "-v") == 0) {
        client.switches.verbose_start = 1;
        file_argument = 1;
    }
    if (file_argument < arguments.size()) {
        client.active_session = read_command_file(client, arguments[file_argument], nullptr);
        return;
    }
    std::string path = client.places.home_dir + "/.quorlerc";
    if (!readable_file(path)) {
        const char* home = client.environment.get("HOME");
        if (home) {
            client.places.home_dir.assign(home, ::strnlen(home, HOME_DIR_CAPACITY));
            path = client.places.home_dir + "/.quorlerc";
        }
        // Last, where other programs keep their settings.
        if (!home || !readable_file(path)) path = xdg_startup_file(client);
        if (path.empty() || !readable_file(path)) return;
    }
    client.active_session = read_command_file(client, path, nullptr);
}

[[noreturn]] void network_loop(Client& client) {
    {
        // Emptied before the keyboard thread exists: a key it took at once must not be thrown
        // away afterwards. The tick thread may already show the line, hence the lock.
        CriticalSection guard(client.critical);
        client.editor.input_line.clear();
    }
    try {
        std::thread([&client] { keyboard_thread(client); }).detach();
    } catch (const std::system_error&) {
        fatal_error(client, "signal SIGALRM");
    }
    for (;;)
        network_pass(client, NETWORK_WAIT_MS);
}

namespace {

// Moves connects, handshakes, reconnects, timers and the status line on, and fills the wait set
// with the sessions' sockets; called under the critical section. Returns the wait the pass may
// make without missing a deadline; `buffered` tells whether bytes wait read ahead.
int prepare_wait(Client& client, int wait_ms, bool& buffered) {
    advance_connects(client);
    advance_handshakes(client);
    run_due_reconnects(client);
    run_due_timers(client);
    advance_replays(client);
    wait_ms = connect_wait_ms(client, wait_ms);
    wait_ms = replay_wait_ms(client, wait_ms);
    wait_ms = handshake_wait_ms(client, wait_ms);
    wait_ms = reconnect_wait_ms(client, wait_ms);
    wait_ms = timer_wait_ms(client, wait_ms);
    // A status line change held back under a flood is drawn when its time comes.
    status_tick(client);
    if (const int status_ms = status_wait_ms(client); status_ms >= 0)
        wait_ms = std::min(wait_ms, status_ms);
    panes_tick(client);
    if (const int panes_ms = panes_wait_ms(client); panes_ms >= 0)
        wait_ms = std::min(wait_ms, panes_ms);
    std::vector<pollfd>& fds = client.loop.poll_set;
    for (auto& session : client.session_list) {
        if (session->link.socket < 0) continue;
        const short events = transport_events(*session, queued_output(*session) > 0);
        fds.push_back({session->link.socket, events, 0});
        if (buffered_input(*session) > 0) buffered = true;
    }
    return wait_ms;
}

// What the wait saw on a socket; nothing when it timed out.
short events_seen(const Client& client, int ready, int socket) {
    if (ready <= 0) return 0;
    for (const pollfd& p : client.loop.poll_set)
        if (p.fd == socket) return p.revents;
    return 0;
}

bool was_ready(const Client& client, int ready, int socket) {
    return (events_seen(client, ready, socket) & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Reads the sessions that have something to read, a bounded number of blocks each, until a key,
// a tick or a signal waits or the terminal has no room.
void read_ready_sessions(Client& client, int ready) {
    std::vector<Session*>& ready_sessions = client.loop.ready_sessions;
    ready_sessions.clear();
    // A session still connecting has nothing to read; the next pass sees how its connect ended.
    for (auto& session : client.session_list)
        if (session->link.socket >= 0 && !is_connecting(*session) &&
            (buffered_input(*session) > 0 || was_ready(client, ready, session->link.socket)))
            ready_sessions.push_back(session.get());
    // Bounds what one flooding session does in a pass, so the others get their turn.
    constexpr int blocks_per_pass = static_cast<int>(READ_AHEAD_SIZE / READ_BLOCK_SIZE);
    for (Session* session : ready_sessions) {
        // Closed sessions stay parked until the reap at the end of the pass.
        if (session->closed) continue;
        bool may_receive = was_ready(client, ready, session->link.socket);
        for (int block = 0; block < blocks_per_pass; ++block) {
            if (buffered_input(*session) == 0) {
                // One receive per pass, from a socket the wait saw readable that still is: the
                // top-up of a short rest may have taken those bytes since, or the number may
                // belong to a session opened meanwhile. The receive waits, so it must not be
                // made on an empty socket.
                if (!may_receive || !transport_ready(*session)) break;
                may_receive = false;
            }
            // A closed session may have taken others with it: the list is walked no further.
            if (process_session_input(client, session)) return;
            // The rest waits read ahead until the terminal has room; the other sessions still
            // get their turn, as one block of each adds little.
            if (client.platform.output_backlog() > SCREEN_BACKLOG_LIMIT) break;
            // A key, a tick or a signal waits: end the pass after this block so it goes next.
            // What is left stays read ahead and is taken up by the following pass.
            if (client.critical.contended()) return;
        }
    }
}

// Queued text goes out after the reads, so a server that closed has its last words shown
// before a failed send could end its session. The number may belong to another session by now;
// sending only what a socket takes without waiting makes a stale readiness harmless.
void flush_ready_sessions(Client& client, int ready) {
    std::vector<Session*>& ready_sessions = client.loop.ready_sessions;
    ready_sessions.clear();
    for (auto& session : client.session_list)
        if (queued_output(*session) > 0 &&
            (events_seen(client, ready, session->link.socket) & (POLLOUT | POLLERR | POLLHUP)))
            ready_sessions.push_back(session.get());
    for (Session* session : ready_sessions)
        flush_to_mud(client, session);
}

}  // namespace

void network_pass(Client& client, int wait_ms) {
    if (client.loop.resize_pending.exchange(0)) {
        CriticalSection guard(client.critical);
        window_resized(client);
    }
    // A terminal that does not keep up holds back the sockets, never the critical section: the
    // server's text waits in the kernel while keys and ticks go on.
    if (!client.platform.wait_output_below(SCREEN_BACKLOG_LIMIT, wait_ms)) return;
    client.ticker.tick_interrupt = 0;
    std::vector<pollfd>& fds = client.loop.poll_set;
    fds.clear();
    bool buffered = false;
    {
        CriticalSection guard(client.critical);
        wait_ms = prepare_wait(client, wait_ms, buffered);
        notice_lost_terminal(client);
    }
    const bool have_sessions = !fds.empty();
    if (client.loop.wake_fd >= 0) fds.push_back({client.loop.wake_fd, POLLIN, 0});
    if (!have_sessions) {
        // Nothing to wait on but a wake-up: a session opened from the keyboard ends the sleep.
        if (client.loop.wake_fd < 0) {
            client.platform.sleep_ms(wait_ms);
        } else if (::poll(fds.data(), fds.size(), wait_ms) > 0) {
            drain_wake_pipe(client);
        }
        return;
    }
    // Bytes already read ahead do not show on their sockets: while any wait, only look.
    const int ready = ::poll(fds.data(), fds.size(), buffered ? 0 : wait_ms);
    if (ready < 0) {
        if (client.ticker.tick_interrupt == 0 && errno != EINTR) {
            leave_screen_modes(client);
            client.platform.write_err(std::string("fatal select failure: ") + std::strerror(errno) +
                                      "\n");
            client.platform.exit_process(3);
        }
        return;
    }
    if (ready == 0 && !buffered) return;
    if (client.ticker.tick_interrupt) {
        client.ticker.tick_interrupt = 0;
        return;
    }
    if (ready > 0 && client.loop.wake_fd >= 0 && fds.back().revents) drain_wake_pipe(client);

    CriticalSection guard(client.critical);
    read_ready_sessions(client, ready);
    flush_ready_sessions(client, ready);
    // Server text may have run actions that changed what the status line shows.
    status_refresh(client);
    client.reap_closed_sessions();
}

[[noreturn]] void quit_on_signal(Client& client) {
    // The Lua store is kept as at #end: a client ended by its terminal or a kill loses nothing.
    lua_save_store(client);
    remove_detach_socket(client);
    // No session takes over from the ones closed now.
    client.active_session = nullptr;
    while (!client.session_list.empty())
        close_session(client, client.session_list.front().get());
    // Logs kept open for a reconnect end now (an html log gets its tail).
    client.reconnect.closed.clear();
    leave_screen_modes(client);
    if (client.screen.split_active) client.platform.write_out("\x1b[0m\x1b[2J");
    say_farewell(client);
    client.platform.exit_process(0);
    std::abort();  // exit_process never returns; the compiler cannot see that through the seam
}

}  // namespace quorle
