/*
 * Runs a program on the slave side of a pseudo-terminal and collects what it writes, terminal
 * output in one string and standard error in another. start() sets up both channels and forks;
 * after that no thread reads in the background, so bytes move only when a wait, an output getter
 * or a held-up type() calls pump(). The strings only grow, which keeps earlier positions in them
 * valid. The child can be reaped only once, so its result is kept in status_, and signalling
 * depends on that being empty.
 */
#include "e2e/pty_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace quorle::test {

namespace {

void set_nonblocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Appends what can be read from fd without blocking; false when it is at its end.
bool read_available(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN means drained for now; end of file or another error counts as the end. While the
        // parent holds slave_ open, the master gives EAGAIN even after the client has gone.
        return n < 0 && errno == EAGAIN;
    }
}

}  // namespace

PtyProcess::PtyProcess() {
    char pattern[] = "/tmp/quorle-e2e-XXXXXX";
    if (::mkdtemp(pattern)) root_ = pattern;
    cwd_ = root_ + "/cwd";
    home_ = root_ + "/home";
    std::filesystem::create_directories(cwd_);
    std::filesystem::create_directories(home_);
}

PtyProcess::~PtyProcess() {
    // Once status_ is set the pid has been reaped and may belong to another process, so it must
    // not be signalled.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    for (int fd : {master_, slave_, error_pipe_})
        if (fd >= 0) ::close(fd);
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

void PtyProcess::write_file(const std::string& path, std::string_view contents) const {
    std::string full = path.empty() || path[0] == '/' ? path : cwd_ + "/" + path;
    std::ofstream(full, std::ios::binary) << contents;
}

bool PtyProcess::start(const std::vector<std::string>& arguments) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows_);
    size.ws_col = static_cast<unsigned short>(columns_);
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) < 0) return false;
    // Output processing off: output() holds exactly the bytes the client wrote ("\n\r" stays
    // "\n\r"). The client leaves output settings as it finds them.
    ::tcgetattr(slave_, &initial_);
    initial_.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(slave_, TCSANOW, &initial_);
    ::tcgetattr(slave_, &initial_);
    // initial_ was read back after the change because terminal_restored() compares against it: it
    // must hold the settings the client starts with, OPOST already cleared.
    int error_pipe[2];
    if (::pipe(error_pipe) < 0) return false;

    std::vector<std::string> argv_text{QUORLE_BINARY};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    if (!command_.empty()) argv_text = command_;
    std::vector<char*> argv;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text{"HOME=" + home_, "TERM=xterm"};
    for (const auto& [name, value] : env_)
        env_text.push_back(name + "=" + value);
    // Inherited entries that are set here are left out, so the old value cannot compete with the
    // new one. Matching includes the "=": overriding LANG drops "LANG=C" but keeps "LANGUAGE=en".
    auto overridden = [this](std::string_view entry) {
        if (entry.starts_with("HOME=") || entry.starts_with("TERM=")) return true;
        for (const auto& [name, value] : env_)
            if (entry.starts_with(name + "=")) return true;
        return false;
    };
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        if (!overridden(entry)) env_text.emplace_back(entry);
    }
    // Pointers are taken only once env_text is complete, since growing the vector would move its
    // strings.
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) return false;
    // setsid() must come first: only a session leader without a controlling terminal can take one
    // with TIOCSCTTY. Without it the client would get no SIGWINCH on a resize.
    if (pid_ == 0) {
        ::setsid();
        ::ioctl(slave_, TIOCSCTTY, 0);
        ::dup2(slave_, 0);
        ::dup2(slave_, 1);
        ::dup2(error_pipe[1], 2);
        ::close(master_);
        ::close(slave_);
        ::close(error_pipe[0]);
        ::close(error_pipe[1]);
        // The signal mask survives fork and exec, so a signal blocked in the test process would
        // stay blocked in the client.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::chdir(cwd_.c_str()) < 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(error_pipe[1]);
    error_pipe_ = error_pipe[0];
    set_nonblocking(master_);
    set_nonblocking(error_pipe_);
    return true;
}

void PtyProcess::resize(int columns, int rows) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    // The kernel sends SIGWINCH to the terminal's foreground process group.
    ::ioctl(master_, TIOCSWINSZ, &size);
    columns_ = columns;
    rows_ = rows;
}

void PtyProcess::type(std::string_view keys) {
    while (!keys.empty()) {
        ssize_t n = ::write(master_, keys.data(), keys.size());
        if (n > 0) {
            keys.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return;
        } else {
            // The terminal's input queue is full or the write was interrupted. Reading output here
            // avoids a deadlock in which the client is stuck writing and so never reads its keys.
            pump(10);
        }
    }
}

void PtyProcess::pump(int timeout_ms) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {error_pipe_, POLLIN, 0}};
    // Returns at the first activity, a timeout or an interrupted poll, so callers loop against
    // their own deadline.
    if (::poll(fds, 2, timeout_ms) <= 0) return;
    if (fds[0].revents) read_available(master_, output_);
    if (fds[1].revents) read_available(error_pipe_, error_output_);
}

bool PtyProcess::wait_for_output(std::string_view text, std::size_t from,
                                 std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Where the next search starts: a match may begin in the last text.size() - 1 bytes already
    // searched and end in bytes not read yet.
    std::size_t pos = from;
    for (;;) {
        if (output_.size() >= pos) {
            if (output_.find(text, pos) != std::string::npos) return true;
            // With 100 bytes read and a 6-byte text, pos becomes 95: the last 5 bytes may still
            // begin a match. max() keeps the search from going back before `from`.
            if (output_.size() >= text.size())
                pos = std::max(pos, output_.size() - text.size() + 1);
        }
        // Checked after the search, so even a zero timeout looks once at what has already been
        // read.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pump(20);
    }
}

bool PtyProcess::wait_for_error_output(std::string_view text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Searches from the beginning each time, so text that arrived before the call also counts.
        if (error_output_.find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pump(20);
    }
}

const std::string& PtyProcess::output() {
    pump(0);
    return output_;
}

const std::string& PtyProcess::error_output() {
    pump(0);
    return error_output_;
}

void PtyProcess::send_signal(int signal_number) {
    if (pid_ > 0 && !status_) ::kill(pid_, signal_number);
}

std::optional<int> PtyProcess::wait_exit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Exit code 3 gives 3; death by SIGTERM gives -15.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // Keeps draining while waiting, since a client blocked on a full terminal could not exit.
        pump(20);
    }
    // Picks up what was written between the last read and the exit.
    pump(0);
    return status_;
}

bool PtyProcess::running() {
    // A zero timeout makes a single waitpid attempt. If the child has ended, this reaps it and
    // later wait_exit() calls return the stored status.
    return pid_ > 0 && !wait_exit(0ms);
}

termios PtyProcess::terminal_settings() const {
    termios now{};
    ::tcgetattr(slave_, &now);
    return now;
}

bool PtyProcess::terminal_restored() const {
    termios now = terminal_settings();
    return now.c_lflag == initial_.c_lflag && now.c_iflag == initial_.c_iflag &&
           now.c_oflag == initial_.c_oflag && now.c_cc[VMIN] == initial_.c_cc[VMIN] &&
           now.c_cc[VTIME] == initial_.c_cc[VTIME];
}

pid_t PtyProcess::client_pid() const {
    const std::string children =
        "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children";
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    do {
        std::ifstream list(children);
        pid_t child = 0;
        // The list is empty until the child has been forked, so extraction fails and the file is
        // opened afresh on the next round.
        if (list >> child) return child;
        std::this_thread::sleep_for(1ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return pid_;
}

}  // namespace quorle::test
