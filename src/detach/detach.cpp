/*
 * Lets a running client leave its terminal and be picked up from another one through a Unix
 * socket. The first detach opens the socket and starts a thread that accepts relays one at a time;
 * each relay must belong to the same user and send a hello frame before it becomes the terminal.
 * Line positions noted when a terminal goes away decide what is replayed to the next one. A
 * non-empty socket path doubles as the sign that detaching has been set up.
 */
#include "detach/detach.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "app/layout.h"
#include "base/client.h"
#include "base/screen.h"
#include "base/typed_line.h"
#include "detach/frames.h"
#include "detach/waiter.h"
#include "reader/reader.h"
#include "session/telnet_session.h"

namespace quorle {

namespace {

// How long a relay has to say who it is before it is dropped.
constexpr int HELLO_WAIT_MS = 2000;

// lstat does not follow a symbolic link, so a link to a folder is refused. Mode 0700 passes; 0750
// fails because 077 covers every group and other bit.
bool own_private_folder(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) < 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// The uid of the process at the other end of a Unix socket; -1 when unknown.
long peer_uid(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) < 0) return -1;
    return static_cast<long>(cred.uid);
}

// Takes over the descriptor: the caller must not use it afterwards.
void send_notice_and_close(int fd, std::string_view text) {
    std::string out;
    append_frame(out, FRAME_NOTICE, text);
    send_fully(fd, out);
    ::close(fd);
}

// The relay's first frame; false when it sent none in time. Only its bytes are taken: keys
// typed at once follow it and belong to the keyboard.
bool read_hello(int fd, std::string& payload) {
    // Three bytes of framing and a payload of five: one byte for the take-over choice, four for
    // the window size.
    constexpr std::size_t HELLO_SIZE = 3 + 5;
    char hello[HELLO_SIZE];
    std::size_t have = 0;
    while (have < HELLO_SIZE) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, HELLO_WAIT_MS) <= 0) return false;
        const ssize_t n = ::recv(fd, hello + have, HELLO_SIZE - have, 0);
        // Zero means that the relay closed its end before the hello was complete.
        if (n <= 0) return false;
        have += static_cast<std::size_t>(n);
    }
    FrameReader reader;
    reader.feed(std::string_view(hello, HELLO_SIZE));
    char kind = 0;
    return reader.next(kind, payload) && kind == FRAME_HELLO && payload.size() == 5;
}

// Owns the descriptor until it is closed, on refusal or a bad hello, or handed to attach_relay.
void serve_relay(Client& client, int fd) {
    if (peer_uid(fd) != static_cast<long>(::getuid())) {
        send_notice_and_close(fd, "quorle: refused: another user");
        return;
    }
    std::string hello;
    WindowSize size;
    // The order matters: substr(1) needs the five-byte payload that read_hello has confirmed, and
    // would throw on an empty string.
    if (!read_hello(fd, hello) || !decode_size(std::string_view(hello).substr(1), size)) {
        ::close(fd);
        return;
    }
    // Taken only after the hello has arrived, so that a slow relay does not hold up the rest of
    // the client.
    CriticalSection guard(client.critical);
    attach_relay(client, fd, size.columns, size.rows, hello[0] == 't');
}

void accept_loop(Client& client, int listen_fd) {
    for (;;) {
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // These two concern a single call or connection; other errors end the thread.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        serve_relay(client, fd);
    }
}

// A socket left by a client that is gone takes no connection: it is removed.
bool socket_in_use(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and the copy stops one byte short, so the path stays terminated.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const bool live = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return live;
}

bool open_listener(Client& client) {
    DetachState& detach = client.detach;
    // The listener outlives each attachment, so later detaches use it again.
    if (detach.listen_fd >= 0) return true;
    const std::string folder = socket_folder(client.environment.get("XDG_RUNTIME_DIR"));
    if (folder.empty()) return false;
    const std::string path = folder + "/" + detach.name;
    sockaddr_un address{};
    // Linux gives sun_path 108 bytes, so a path of 107 still leaves room for the closing zero.
    if (path.size() >= sizeof address.sun_path) return false;
    // Must come before the unlink, which would otherwise take the name away from another running
    // client.
    if (socket_in_use(path)) return false;
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    // The socket file is created by bind with no access for group or others. The mask belongs to
    // the whole process, so it is put back at once.
    const mode_t old_mask = ::umask(077);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(old_mask);
    if (!bound || ::chmod(path.c_str(), 0600) < 0 || ::listen(fd, 4) < 0) {
        ::close(fd);
        return false;
    }
    try {
        // The detached thread keeps a reference to the client, which must therefore outlive it.
        std::thread([&client, fd] { accept_loop(client, fd); }).detach();
    } catch (const std::system_error&) {
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    // Set only once everything has worked, so a failed attempt can be tried again from the start.
    detach.listen_fd = fd;
    detach.socket_path = path;
    return true;
}

// Notes where each session's scrollback ends now; replay_catch_up starts from there.
void remember_line_counts(Client& client) {
    client.detach.lines_at_detach.clear();
    for (const auto& session : client.session_list)
        client.detach.lines_at_detach[session.get()] = session->scrollback.lines.end();
}

// At most a screenful of each session's lines since the detach, after a marker telling how many
// came.
void replay_catch_up(Client& client) {
    // A terminal of 24 rows gets at most 22 lines per session; a very small one still gets one.
    const std::size_t room = static_cast<std::size_t>(std::max(1, client.screen.size.rows - 2));
    for (const auto& session : client.session_list) {
        const LineRing& ring = session->scrollback.lines;
        const auto seen = client.detach.lines_at_detach.find(session.get());
        // A session missing from the map has no noted position, so everything its ring still holds
        // counts as new.
        const std::uint64_t from =
            seen == client.detach.lines_at_detach.end() ? ring.first() : seen->second;
        if (ring.end() <= from) continue;
        const std::uint64_t count = ring.end() - from;
        print_recorded_lines(client, "#--- " + std::to_string(count) +
                                         " LINES WHILE DETACHED (#search to find more) ---");
        std::uint64_t start = std::max(from, ring.first());
        if (ring.end() - start > room) start = ring.end() - room;
        for (std::uint64_t n = start; n < ring.end(); ++n)
            print_recorded_lines(client, ring.at(n).text);
    }
    client.detach.lines_at_detach.clear();
}

// The screen drawn for the new terminal: the split layout, panes, status line and typed line,
// then the catch-up. Reader mode only appends.
void rebuild_screen(Client& client) {
    const bool drawn = client.screen.split_active && !reader_on(client);
    if (drawn)
        client.platform.write_out(client.screen.keypad_application ? "\x1b[2J\x1b=" : "\x1b[2J");
    // Lays the split screen out again for the new size, typed line included.
    window_resized(client);
    replay_catch_up(client);
    // Without a split the typed line goes last, below the replayed lines.
    if (!client.screen.split_active) client.platform.write_out(typed_line_again(client));
}

}  // namespace

// Without a runtime folder, user 1000 gets /tmp/quorle-1000. An empty result means that no
// suitable folder could be had.
std::string socket_folder(const char* runtime_dir) {
    std::string folder = runtime_dir && *runtime_dir ? std::string(runtime_dir) + "/quorle"
                                                     : "/tmp/quorle-" + std::to_string(::getuid());
    // A folder that already exists is fine here; its owner and mode are checked next.
    if (::mkdir(folder.c_str(), 0700) < 0 && errno != EEXIST) return {};
    return own_private_folder(folder) ? folder : std::string();
}

void detach_client(Client& client) {
    if (client.detach.detached) return;
    // Comes before any change to the terminal, so a failure leaves the user attached and able to
    // read the message.
    if (!open_listener(client)) {
        show_message(client, "#CANNOT DETACH: NO PLACE FOR THE SOCKET.", client.active_session);
        return;
    }
    // A password half typed is not kept for whoever attaches next.
    if (server_echoes(client.active_session)) {
        client.editor.input_line.clear();
        client.editor.after_cursor = 0;
    }
    leave_screen_modes(client);
    // Resets the scroll region, clears the screen and moves the cursor home; it has to go out
    // while the terminal is still attached.
    if (client.screen.split_active) client.platform.write_out("\x1b[r\x1b[2J\x1b[H");
    client.platform.detach_terminal("[detached from " + client.detach.name + "]");
    client.detach.detached = true;
    remember_line_counts(client);
    release_waiter(client.detach.waiter);
}

// Runs inside the critical section when called from serve_relay. It either closes the descriptor
// with a notice or passes it to the platform.
void attach_relay(Client& client, int fd, int columns, int rows, bool take_over) {
    const bool busy = client.platform.terminal_kind() != TerminalKind::absent;
    if (busy && !take_over) {
        send_notice_and_close(fd, "quorle: another terminal is attached; --attach takes over");
        return;
    }
    if (busy) {
        leave_screen_modes(client);
        client.platform.detach_terminal("[detached: another terminal took over]");
        // A take-over counts as a detach, so the new terminal is replayed only lines that come
        // after this point. If no terminal was attached, the earlier positions stay in force.
        remember_line_counts(client);
    }
    client.platform.attach_terminal(fd, {columns, rows});
    client.detach.detached = false;
    rebuild_screen(client);
}

void notice_lost_terminal(Client& client) {
    // An empty path means that no relay could attach, so the loss is not treated as a detach.
    if (client.detach.detached || client.detach.socket_path.empty()) return;
    if (client.platform.terminal_kind() != TerminalKind::absent) return;
    client.detach.detached = true;
    remember_line_counts(client);
}

void remove_detach_socket(Client& client) {
    if (client.detach.socket_path.empty()) return;
    ::unlink(client.detach.socket_path.c_str());
    // Makes a second call do nothing.
    client.detach.socket_path.clear();
}

Session* cmd_detach(Client& client, std::string& args, Session* session, std::string_view word) {
    (void)word;
    if (args == "on-hangup") {
        // Only sets the flag; the terminal stays attached for now.
        client.detach.on_hangup = true;
        show_message(client, "#A HANG-UP NOW DETACHES.", session);
        return session;
    }
    if (!args.empty()) {
        show_message(client, "#SYNTAX: #detach [on-hangup]", session);
        return session;
    }
    detach_client(client);
    return session;
}

}  // namespace quorle
