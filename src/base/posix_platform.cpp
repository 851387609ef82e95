#include "base/posix_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>

namespace quorle {

void write_fully(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the screen has nowhere to report its own failure
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

namespace {

// A terminal bounds how long a mode change waits for a write it does not take.
constexpr auto MODE_CHANGE_PATIENCE = std::chrono::milliseconds(200);

// True when the terminal's output processing is the newline translation and nothing else, so
// the client can make the same bytes itself.
bool only_newline_translation(const termios& settings) {
    const tcflag_t o = settings.c_oflag;
    if ((o & OPOST) == 0 || (o & ONLCR) == 0) return false;
    if ((o & (OLCUC | OCRNL | ONOCR | ONLRET | OFILL)) != 0) return false;
    return (o & TABDLY) != TAB3;
}

// Whether descriptor fd is the terminal on standard input.
bool is_input_terminal(int fd) {
    struct stat in;
    struct stat other;
    return ::isatty(fd) && ::fstat(STDIN_FILENO, &in) == 0 && ::fstat(fd, &other) == 0 &&
           S_ISCHR(other.st_mode) && in.st_rdev == other.st_rdev;
}

// What the terminal's newline translation makes of the bytes: "\r\n" for every "\n".
void add_carriage_returns(std::string_view bytes, std::string& out) {
    out.clear();
    for (;;) {
        const std::size_t at = bytes.find('\n');
        if (at == std::string_view::npos) break;
        out.append(bytes.substr(0, at)).append("\r\n");
        bytes.remove_prefix(at + 1);
    }
    out.append(bytes);
}

}  // namespace

PosixPlatform::~PosixPlatform() {
    {
        std::lock_guard lock(output_mutex_);
        stopping_ = true;
    }
    output_ready_.notify_all();
    if (writer_.joinable()) writer_.join();
}

void PosixPlatform::write_out(std::string_view bytes) {
    if (bytes.empty()) return;
    bool wake;
    {
        std::lock_guard lock(output_mutex_);
        if (!writer_started_) {
            writer_started_ = true;
            try {
                writer_ = std::thread([this] { writer_loop(); });
            } catch (const std::system_error&) {
                // No thread to spare: write in place, as a plain terminal write would.
                writer_started_ = false;
                if (!end_.write(bytes)) write_terminal(STDOUT_FILENO, bytes);
                return;
            }
        }
        queued_.append(bytes);
        backlog_.store(queued_.size() + writing_, std::memory_order_relaxed);
        wake = writer_idle_;
    }
    if (wake) output_ready_.notify_one();
}

void PosixPlatform::writer_loop() {
    std::string writing;
    std::unique_lock lock(output_mutex_);
    for (;;) {
        writer_idle_ = true;
        output_ready_.wait(lock, [this] { return !queued_.empty() || stopping_; });
        writer_idle_ = false;
        if (queued_.empty()) return;
        writing.swap(queued_);
        writing_ = writing.size();
        lock.unlock();
        write_in_chunks(writing);
        writing.clear();
        // A flood's queue can grow large once; keep that memory only while it is in use.
        if (writing.capacity() > (std::size_t{1} << 20)) std::string().swap(writing);
        lock.lock();
    }
}

void PosixPlatform::write_in_chunks(std::string_view bytes) {
    // The backlog falls as each chunk goes: a network loop waiting for room reads its servers
    // again while this write still runs, so the terminal always has the next bytes waiting.
    while (!bytes.empty()) {
        const std::string_view chunk = bytes.substr(0, WRITE_CHUNK);
        if (!end_.write(chunk)) write_terminal(STDOUT_FILENO, chunk);
        bytes.remove_prefix(chunk.size());
        {
            std::lock_guard lock(output_mutex_);
            writing_ = bytes.size();
            backlog_.store(queued_.size() + writing_, std::memory_order_relaxed);
        }
        output_drained_.notify_all();
    }
}

void PosixPlatform::write_terminal(int fd, std::string_view bytes) {
    std::lock_guard lock(mode_mutex_);
    if (!translating_ || (fd == STDERR_FILENO && !translate_err_)) {
        write_fully(fd, bytes);
        return;
    }
    add_carriage_returns(bytes, translated_);
    write_fully(fd, translated_);
    // Keep a flood's piece of memory only while it is in use.
    if (translated_.capacity() > 4 * WRITE_CHUNK) std::string().swap(translated_);
}

bool PosixPlatform::set_terminal(const termios& settings, bool translate) {
    std::unique_lock lock(mode_mutex_, std::defer_lock);
    // A terminal that takes nothing holds up a stop or a shell command only for a moment; a
    // write under way then meets the new mode, as it would without the client's translation.
    (void)lock.try_lock_for(MODE_CHANGE_PATIENCE);
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0) return false;
    translating_ = translate;
    return true;
}

std::size_t PosixPlatform::output_backlog() {
    return backlog_.load(std::memory_order_relaxed);
}

bool PosixPlatform::wait_output_below(std::size_t limit, int timeout_ms) {
    std::unique_lock lock(output_mutex_);
    return output_drained_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                    [&] { return queued_.size() + writing_ <= limit; });
}

void PosixPlatform::flush_output() {
    std::unique_lock lock(output_mutex_);
    output_drained_.wait(lock, [this] { return queued_.empty() && writing_ == 0; });
}

void PosixPlatform::write_err(std::string_view bytes) {
    flush_output();  // the terminal shows both streams; keep their order
    // An attached terminal shows standard error's lines too; none is written while detached.
    if (!end_.write(bytes)) write_terminal(STDERR_FILENO, bytes);
}

WindowSize PosixPlatform::window_size() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) < 0 || size.ws_row == 0 || size.ws_col == 0)
        return end_.size({});
    return end_.size({size.ws_col, size.ws_row});
}

void PosixPlatform::detach_terminal(const std::string& notice) {
    flush_output();
    if (end_.kind() == TerminalKind::local) {
        restore_terminal();
        {
            std::lock_guard lock(terminal_mutex_);
            saved_ = false;
        }
        const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null_fd >= 0) {
            for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
                ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
    end_.detach(notice);
}

bool PosixPlatform::attach_terminal(int fd, WindowSize size) {
    flush_output();
    end_.attach(fd, size);
    return true;
}

std::int64_t PosixPlatform::now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

void PosixPlatform::sleep_ms(int milliseconds) {
    timespec ts{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

int PosixPlatform::read_one_char() {
    flush_output();
    if (end_.kind() != TerminalKind::local) {
        char key = 0;
        return end_.read_keys(&key, 1) == 1 ? static_cast<unsigned char>(key) : -1;
    }
    unsigned char c = 0;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

bool PosixPlatform::keys_waiting(int timeout_ms) {
    return end_.keys_waiting(timeout_ms);
}

std::size_t PosixPlatform::read_keys(char* buffer, std::size_t size) {
    return end_.read_keys(buffer, size);
}

void PosixPlatform::enter_raw_mode() {
    std::lock_guard lock(terminal_mutex_);
    if (!saved_) {
        if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &original_) < 0) return;
        saved_ = true;
        raw_settings_ = original_;
        raw_settings_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw_settings_.c_cc[VMIN] = 1;
        raw_settings_.c_cc[VTIME] = 0;
        // The kernel cuts each write at every line end to translate it, which makes a flood
        // cost several times the copy itself; the writes add the carriage returns instead.
        if (only_newline_translation(original_) && is_input_terminal(STDOUT_FILENO)) {
            raw_settings_.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            takes_newlines_ = true;
            translate_err_ = is_input_terminal(STDERR_FILENO);
        }
    }
    if (set_terminal(raw_settings_, takes_newlines_)) raw_ = true;
}

void PosixPlatform::restore_terminal() {
    std::lock_guard lock(terminal_mutex_);
    if (!saved_ || !raw_) return;
    set_terminal(original_, false);
    raw_ = false;
}

bool PosixPlatform::in_foreground() const {
    if (!::isatty(STDIN_FILENO)) return true;
    return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

namespace {

std::int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How long after a command ends a Ctrl-C taken by the signal thread still counts as the one
// that ended it.
constexpr std::int64_t SHELL_INTERRUPT_GRACE_MS = 250;

}  // namespace

bool PosixPlatform::ctrl_c_belongs_to_shell() const {
    if (shell_running_) return true;
    const std::int64_t ended = shell_ended_ms_;
    return ended >= 0 && steady_ms() - ended < SHELL_INTERRUPT_GRACE_MS;
}

int PosixPlatform::run_shell(const std::string& command, const std::vector<std::string>& words) {
    flush_output();
    bool was_raw;
    {
        std::lock_guard lock(terminal_mutex_);
        was_raw = raw_;
    }
    if (was_raw) restore_terminal();
    std::fflush(nullptr);
    // Built before the fork: the child only calls what is safe after it.
    std::vector<char*> argv;
    const std::string shell_name = "sh";
    const std::string dash_c = "-c";
    for (const std::string* s : {&shell_name, &dash_c, &command})
        argv.push_back(const_cast<char*>(s->c_str()));
    if (!words.empty()) {
        argv.push_back(const_cast<char*>(shell_name.c_str()));  // $0
        for (const std::string& w : words)
            argv.push_back(const_cast<char*>(w.c_str()));
    }
    argv.push_back(nullptr);
    int status = -1;
    shell_running_ = true;
    pid_t pid = ::fork();
    if (pid == 0) {
        // The client keeps its signals blocked for its signal thread; the command must not
        // inherit that.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::execv("/bin/sh", argv.data());
        ::_exit(127);
    }
    if (pid > 0) {
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                status = -1;
                break;
            }
        }
    }
    // A Ctrl-C that stopped the command was sent to the client as well; it must not end the
    // client once the command is over.
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    const timespec no_wait{0, 0};
    while (::sigtimedwait(&interrupt, nullptr, &no_wait) == SIGINT) {
    }
    shell_ended_ms_ = steady_ms();
    shell_running_ = false;
    if (was_raw) enter_raw_mode();
    return status;
}

void PosixPlatform::exit_process(int status) {
    flush_output();
    restore_terminal();
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace quorle
