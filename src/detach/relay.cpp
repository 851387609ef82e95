/*
 * Finds clients by the socket files in one folder and joins this terminal to one of them.
 * run_relay_command lists the sockets that answer, picks a name and hands it to
 * attach_terminal_to, which connects, sends the hello frame and then stays in the relay loop until
 * either side ends. The loop is a single thread that polls the socket, the keyboard and a
 * signalfd. The terminal is in raw mode only while the hello is sent and the loop runs.
 */
#include "detach/relay.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "base/posix_platform.h"
#include "detach/detach.h"
#include "detach/frames.h"

namespace quorle {

namespace {

// Bytes taken from the terminal or the socket at a time: a flood's screen bytes cross in few
// large writes.
constexpr std::size_t RELAY_BUFFER_SIZE = 64 * 1024;

enum class Connected { live, stale, missing };

// Sets `fd` to an open socket, which the caller must close, only when the result is live;
// otherwise it is -1. A refused connection means the socket file is there but nobody listens on
// it, so callers may unlink it; other errors leave the file alone.
Connected connect_to(const std::string& path, int& fd) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Connected::missing;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds; the zeroed address then supplies the
    // ending null.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return Connected::live;
    const int error = errno;
    ::close(fd);
    fd = -1;
    return error == ECONNREFUSED ? Connected::stale : Connected::missing;
}

WindowSize terminal_size() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) < 0 || size.ws_row == 0 || size.ws_col == 0)
        return {};
    return {size.ws_col, size.ws_row};
}

// The relay's terminal as the client sets its own, but with every key (Ctrl-C, Ctrl-Z too)
// passed on: the signals they raise belong to the client, not to the relay.
class RawTerminal {
  public:
    RawTerminal() {
        // With input that is no terminal, saved_ stays false and restore changes nothing.
        if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &original_) < 0) return;
        termios raw = original_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
        // A read returns as soon as one byte is there, with no timer, so single keys are passed on
        // at once.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        saved_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~RawTerminal() { restore(); }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;
    void restore() {
        if (saved_) ::tcsetattr(STDIN_FILENO, TCSANOW, &original_);
        saved_ = false;
    }

  private:
    termios original_{};
    bool saved_ = false;
};

// Hands the client's frames to the terminal; false when the client said its last word.
bool show_frames(FrameReader& frames, std::string& notice) {
    char kind;
    std::string payload;
    while (frames.next(kind, payload)) {
        if (kind == FRAME_OUTPUT) write_fully(STDOUT_FILENO, payload);
        if (kind == FRAME_NOTICE) {
            notice = payload;
            return false;
        }
    }
    return true;
}

// Relays until the client or the terminal goes; the notice the client sent last, if any.
std::string relay(int fd, int signals) {
    FrameReader frames;
    std::string notice;
    std::vector<char> space(RELAY_BUFFER_SIZE);
    char* buffer = space.data();
    // The socket is handled before the keyboard, so a notice that has arrived ends the loop before
    // more keys are sent. End of input, a closed socket or a failed send of keys ends it too, with
    // an empty notice.
    for (;;) {
        pollfd fds[3] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return notice;
        }
        if (fds[0].revents) {
            const ssize_t n = ::recv(fd, buffer, space.size(), 0);
            if (n <= 0) return notice;
            frames.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
            if (!show_frames(frames, notice)) return notice;
        }
        if (fds[1].revents) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, space.size());
            if (n <= 0) return notice;
            std::string out;
            append_frame(out, FRAME_KEYS, std::string_view(buffer, static_cast<std::size_t>(n)));
            if (!send_fully(fd, out)) return notice;
        }
        if (fds[2].revents) {
            signalfd_siginfo info{};
            if (::read(signals, &info, sizeof info) != sizeof info) continue;
            // SIGTERM, SIGHUP, SIGINT and SIGQUIT end the loop by a normal return, so the terminal
            // settings are put back on the way out.
            if (info.ssi_signo != SIGWINCH) return notice;
            std::string out;
            append_frame(out, FRAME_SIZE, encode_size(terminal_size()));
            send_fully(fd, out);
        }
    }
}

std::string folder_from_environment() {
    return socket_folder(std::getenv("XDG_RUNTIME_DIR"));
}

}  // namespace

bool is_relay_command(const std::vector<std::string>& arguments) {
    return !arguments.empty() && (arguments[0] == "--attach" || arguments[0] == "--list");
}

std::vector<std::string> detached_clients(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const std::string path = folder + "/" + name;
        struct stat st {};
        // lstat does not follow links, so a symbolic link to a socket is passed over, as are
        // ordinary files and the folder's own dot entries.
        if (::lstat(path.c_str(), &st) < 0 || !S_ISSOCK(st.st_mode)) continue;
        int fd;
        // Connecting is the test for life: a live client sees a connection that closes again
        // without a hello frame.
        const Connected state = connect_to(path, fd);
        if (state == Connected::live) {
            ::close(fd);
            names.push_back(name);
        } else if (state == Connected::stale) {
            ::unlink(path.c_str());
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

int attach_terminal_to(const std::string& folder, const std::string& name, bool read_only) {
    const std::string path = folder + "/" + name;
    int fd;
    const Connected state = connect_to(path, fd);
    if (state != Connected::live) {
        if (state == Connected::stale) ::unlink(path.c_str());
        write_fully(STDERR_FILENO, "quorle: no detached client named '" + name + "'\n");
        return 1;
    }
    // The signals must be blocked before they can be read from the signalfd; otherwise their
    // default action would still be taken, and SIGTERM would kill the relay with the terminal left
    // raw.
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGWINCH, SIGTERM, SIGHUP, SIGINT, SIGQUIT})
        sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    const int signals = ::signalfd(-1, &set, SFD_CLOEXEC);
    std::string hello(1, read_only ? 'r' : 't');
    // The payload is the mode byte and four size bytes: taking over at 80 by 24 gives 't', 0, 80,
    // 0, 24, which append_frame precedes with 'h', 0, 5.
    hello += encode_size(terminal_size());
    std::string out;
    append_frame(out, FRAME_HELLO, hello);
    std::string notice;
    {
        // The inner block ends this object's life before the notice is printed, so the text goes
        // to a terminal with its former settings.
        RawTerminal raw;
        if (send_fully(fd, out)) notice = relay(fd, signals);
    }
    ::close(fd);
    if (!notice.empty()) write_fully(STDERR_FILENO, notice + "\n");
    // The prefix decides the exit status: a notice starting with it counts as a failure and gives
    // 1, any other notice or none gives 0.
    return notice.rfind("quorle: ", 0) == 0 ? 1 : 0;
}

int run_relay_command(const std::vector<std::string>& arguments) {
    const std::string folder = folder_from_environment();
    // This runs even when a name was given, so refused sockets are removed before each attach.
    const std::vector<std::string> names =
        folder.empty() ? std::vector<std::string>{} : detached_clients(folder);
    if (arguments[0] == "--list") {
        for (const std::string& name : names)
            write_fully(STDOUT_FILENO, name + "\n");
        return 0;
    }
    bool read_only = false;
    std::string name;
    // The last argument that is not the option wins as the name.
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (arguments[i] == "--read-only")
            read_only = true;
        else
            name = arguments[i];
    if (name.empty()) {
        // Without a name the choice must be unambiguous: exactly one live client is attached to,
        // none or several give an error.
        if (names.size() != 1) {
            write_fully(STDERR_FILENO, names.empty() ? "quorle: no detached client\n"
                                                     : "quorle: several detached clients; name one "
                                                       "(quorle --list)\n");
            return 1;
        }
        name = names[0];
    }
    return attach_terminal_to(folder, name, read_only);
}

}  // namespace quorle
