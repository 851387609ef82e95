// The seam between the client and the operating system: screen and error output, the clock,
// sleeping, the keyboard, the environment, the shell and process exit. Sockets stay real
// everywhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"

namespace quorle {

// Columns and rows of the terminal window.
struct WindowSize {
    int columns = 80;
    int rows = 24;
    bool operator==(const WindowSize&) const = default;
};

// Where the screen and keyboard are: the process's own terminal, none, or a terminal attached
// over a socket (detach/terminal_end.h).
enum class TerminalKind { local, absent, remote };

class Platform {
  public:
    virtual ~Platform() = default;

    // Screen output, in call order; results are ignored as the screen has nowhere to report to.
    // Anything written to standard error, and everything before a wait for a key, a shell
    // command or the exit, reaches the terminal after all earlier screen output.
    virtual void write_out(std::string_view bytes) = 0;
    virtual void write_err(std::string_view bytes) = 0;

    // Calendar clock in whole seconds.
    virtual std::int64_t now() = 0;
    // A clock in milliseconds that never jumps with the calendar, for the timers.
    virtual std::int64_t monotonic_ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    virtual void sleep_ms(int milliseconds) = 0;

    // Blocks until one character can be read from the keyboard (#boss, #help pauses).
    // Returns -1 when input has ended.
    virtual int read_one_char() = 0;

    // The keyboard, for the keyboard thread. keys_waiting: whether keys can be read now or
    // become readable within timeout_ms (0: only look). read_keys: reads at most `size` bytes of
    // keys into `buffer`, waiting for the first; returns how many, 0 when input has ended. With
    // no keyboard, input has ended from the start.
    virtual bool keys_waiting(int timeout_ms) {
        (void)timeout_ms;
        return true;
    }
    virtual std::size_t read_keys(char* buffer, std::size_t size) {
        (void)buffer;
        (void)size;
        return 0;
    }

    // The environment variables, read once when a client starts.
    virtual Environment environment() { return process_environment(); }

    // Runs a shell command with the terminal in its normal mode and waits for it. `words` are
    // the shell's positional parameters $1, $2...: text the command refers to without the
    // shell ever reading it as syntax.
    virtual int run_shell(const std::string& command, const std::vector<std::string>& words) = 0;

    // The window size of the terminal on standard output; 80x24 when it is no terminal or
    // reports no size.
    virtual WindowSize window_size() { return {}; }

    // Screen bytes written but not yet taken by the terminal (write_out may queue them so that a
    // slow terminal never holds up its caller).
    virtual std::size_t output_backlog() { return 0; }
    // Waits at most timeout_ms until the backlog is at most `limit` bytes; true when it is.
    virtual bool wait_output_below(std::size_t limit, int timeout_ms) {
        (void)timeout_ms;
        return output_backlog() <= limit;
    }

    // The terminal end. detach_terminal: the terminal is given back and the client goes on
    // without one (a relay is sent `notice` first); attach_terminal: the relay on socket `fd`
    // (taken over) becomes the terminal.
    virtual TerminalKind terminal_kind() { return TerminalKind::local; }
    virtual void detach_terminal(const std::string& notice) { (void)notice; }
    virtual bool attach_terminal(int fd, WindowSize size) {
        (void)fd;
        (void)size;
        return false;
    }

    // Restores the terminal and ends the process.
    [[noreturn]] virtual void exit_process(int status) = 0;
};

// Thrown by test platforms from exit_process so in-process tests can observe an exit.
struct ProcessExit : std::runtime_error {
    explicit ProcessExit(int status)
        : std::runtime_error("process exit " + std::to_string(status)), status(status) {}
    int status;
};

}  // namespace quorle
