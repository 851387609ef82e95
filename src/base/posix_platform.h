// The real platform: the terminal on descriptors 0 and 1, the system clock and /bin/sh.
#pragma once

#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "base/platform.h"
#include "detach/terminal_end.h"

namespace quorle {

class PosixPlatform : public Platform {
  public:
    PosixPlatform() = default;
    PosixPlatform(const PosixPlatform&) = delete;
    PosixPlatform& operator=(const PosixPlatform&) = delete;

    ~PosixPlatform() override;

    // Queues the bytes for the screen writer thread and returns at once: a terminal that does
    // not read (full, stopped with Ctrl-S, a slow link) holds up only that thread.
    void write_out(std::string_view bytes) override;
    std::size_t output_backlog() override;
    bool wait_output_below(std::size_t limit, int timeout_ms) override;
    // Waits until every byte queued so far has been written.
    void flush_output();
    void write_err(std::string_view bytes) override;
    WindowSize window_size() override;
    std::int64_t now() override;
    void sleep_ms(int milliseconds) override;
    int read_one_char() override;
    // The keys come from standard input.
    bool keys_waiting(int timeout_ms) override;
    std::size_t read_keys(char* buffer, std::size_t size) override;
    int run_shell(const std::string& command, const std::vector<std::string>& words) override;
    [[noreturn]] void exit_process(int status) override;
    TerminalKind terminal_kind() override { return end_.kind(); }
    // The local terminal is restored as at exit and its descriptors point at /dev/null from now
    // on, so the process holds nothing of a terminal that may hang up.
    void detach_terminal(const std::string& notice) override;
    bool attach_terminal(int fd, WindowSize size) override;
    // Called on the keyboard thread when an attached terminal changes size.
    void set_resize_hook(std::function<void()> hook) { end_.set_resize_hook(std::move(hook)); }

    // Keys arrive one by one, unechoed; Ctrl-C and friends still raise signals and output
    // processing stays as the terminal had it. Does nothing when standard input is no terminal.
    void enter_raw_mode();
    // Puts back the settings found by enter_raw_mode (safe to call more than once).
    void restore_terminal();
    // True when standard input is no terminal or the client's process group is its foreground.
    bool in_foreground() const;

    // True while run_shell waits for its command. Ctrl-C then belongs to the command, which
    // shares the terminal's foreground process group with the client.
    bool shell_running() const { return shell_running_; }
    // True while run_shell waits, and for a moment after: the Ctrl-C that ended the command
    // reaches the client too, and the signal thread may take it only after the wait is over.
    bool ctrl_c_belongs_to_shell() const;

  private:
    // Bytes the writer hands the terminal at a time, reporting its progress after each.
    static constexpr std::size_t WRITE_CHUNK = 32 * 1024;

    void writer_loop();
    void write_in_chunks(std::string_view bytes);
    // Writes to the terminal on `fd`, adding the carriage returns the terminal no longer adds
    // while its own output processing is off (see enter_raw_mode).
    void write_terminal(int fd, std::string_view bytes);
    // Sets the terminal and whether our writes add its carriage returns, in one step with
    // respect to the writes. Waits a bounded time for a write under way.
    bool set_terminal(const termios& settings, bool translate);

    std::atomic<bool> shell_running_{false};
    std::atomic<std::int64_t> shell_ended_ms_{-1};  // steady clock, milliseconds

    // Screen writer: write_out appends to queued_; the writer thread swaps it out and writes it
    // with no lock held, so the queue keeps filling in order while a write waits.
    std::mutex output_mutex_;
    std::condition_variable output_ready_;    // queued_ got bytes, or the writer must stop
    std::condition_variable output_drained_;  // the writer finished a write
    std::string queued_;
    std::size_t writing_ = 0;  // bytes of the write under way not yet written
    // queued_ and writing_ together, readable without the lock: the network loop looks at it
    // after every block it takes in.
    std::atomic<std::size_t> backlog_{0};
    bool writer_started_ = false;
    bool writer_idle_ = false;
    bool stopping_ = false;
    std::thread writer_;
    std::mutex terminal_mutex_;
    // Held over each write to the terminal and each change of its output processing, so that
    // no write is made in one mode and taken by the terminal in the other.
    std::timed_mutex mode_mutex_;
    // While raw, the terminal's own newline translation is off when it was the only output
    // processing on: the kernel then takes whole writes instead of cutting them at every line
    // end. Our writes to descriptors 1 and 2 add the carriage returns it would have added.
    std::atomic<bool> translating_{false};
    bool takes_newlines_ = false;  // the raw settings have the terminal's translation off
    bool translate_err_ = false;   // descriptor 2 is that terminal too
    std::string translated_;       // under mode_mutex_
    bool saved_ = false;
    bool raw_ = false;
    termios original_{};
    termios raw_settings_{};
    TerminalEnd end_;
};

// Writes all bytes to a descriptor, going on after partial writes and interruptions.
void write_fully(int fd, std::string_view bytes);

}  // namespace quorle
