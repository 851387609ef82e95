/*
 * Carries the client's terminal work over plain system calls. Output either goes straight to
 * standard output or gathers in a held buffer guarded by one mutex; whatever needs the screen up
 * to date, such as an error message, a key read, a shell command or the exit, writes the held
 * bytes first. A second mutex guards the terminal settings, which are saved once and then switched
 * between raw and original around shell commands and at exit.
 */
#include "core/posix_platform.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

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

// Above this many held bytes the screen gets them at once; a flood is then written in large
// pieces instead of one small write per block.
constexpr std::size_t HELD_OUTPUT_LIMIT = 65536;

void PosixPlatform::write_out(std::string_view bytes) {
    // Kept through the write itself, so that output from two threads cannot mix inside one call.
    std::lock_guard lock(output_mutex_);
    if (!holding_) {
        write_fully(STDOUT_FILENO, bytes);
        return;
    }
    held_.append(bytes);
    // With 65,000 bytes held, 1,000 more make 66,000: all are written now, and holding goes on.
    if (held_.size() >= HELD_OUTPUT_LIMIT) {
        write_fully(STDOUT_FILENO, held_);
        held_.clear();
    }
}

void PosixPlatform::hold_output() {
    std::lock_guard lock(output_mutex_);
    holding_ = true;
}

void PosixPlatform::release_output() {
    std::lock_guard lock(output_mutex_);
    holding_ = false;
    if (!held_.empty()) write_fully(STDOUT_FILENO, held_);
    held_.clear();
}

void PosixPlatform::write_held() {
    std::lock_guard lock(output_mutex_);
    if (!held_.empty()) write_fully(STDOUT_FILENO, held_);
    held_.clear();
}

void PosixPlatform::write_err(std::string_view bytes) {
    write_held();  // the terminal shows both streams; keep their order
    write_fully(STDERR_FILENO, bytes);
}

WindowSize PosixPlatform::window_size() {
    winsize size{};
    // A terminal may report 0 rows or columns when its size is not set; that counts as unknown
    // too.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) < 0 || size.ws_row == 0 || size.ws_col == 0)
        return {};
    return {size.ws_col, size.ws_row};
}

std::int64_t PosixPlatform::now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

void PosixPlatform::sleep_ms(int milliseconds) {
    timespec ts{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    // An interrupted nanosleep stores the time left in ts, so the next round sleeps just the
    // remainder.
    while (::nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

int PosixPlatform::read_one_char() {
    write_held();
    unsigned char c = 0;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        // The unsigned byte keeps 0xFF as 255, apart from the -1 that means end of input or
        // failure.
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

void PosixPlatform::enter_raw_mode() {
    std::lock_guard lock(terminal_mutex_);
    // The original settings are read on the first successful call only; a later read could save
    // raw settings as the original ones.
    if (!saved_) {
        if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &original_) < 0) return;
        saved_ = true;
        raw_settings_ = original_;
        raw_settings_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw_settings_.c_cc[VMIN] = 1;
        raw_settings_.c_cc[VTIME] = 0;
    }
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw_settings_) == 0) raw_ = true;
}

void PosixPlatform::restore_terminal() {
    std::lock_guard lock(terminal_mutex_);
    if (!saved_ || !raw_) return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &original_);
    raw_ = false;
}

int PosixPlatform::run_shell(const std::string& command) {
    write_held();
    bool was_raw;
    {
        // The lock ends with this block because restore_terminal takes the same mutex, which is
        // not recursive.
        std::lock_guard lock(terminal_mutex_);
        was_raw = raw_;
    }
    if (was_raw) restore_terminal();
    std::fflush(nullptr);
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
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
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
    shell_running_ = false;
    if (was_raw) enter_raw_mode();
    // This is the raw wait status, so exit code 3 comes back as 768; -1 means that the fork or the
    // wait failed.
    return status;
}

void PosixPlatform::exit_process(int status) {
    write_held();
    restore_terminal();
    // _exit does not flush stdio, so this must come first.
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace quorle
