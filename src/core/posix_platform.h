// The real platform: the terminal on descriptors 0 and 1, the system clock and /bin/sh.
#pragma once

#include <termios.h>

#include <atomic>
#include <mutex>
#include <string>

#include "core/platform.h"

namespace quorle {

class PosixPlatform : public Platform {
  public:
    PosixPlatform() = default;
    PosixPlatform(const PosixPlatform&) = delete;
    PosixPlatform& operator=(const PosixPlatform&) = delete;

    void write_out(std::string_view bytes) override;
    void hold_output() override;
    void release_output() override;
    void write_err(std::string_view bytes) override;
    WindowSize window_size() override;
    std::int64_t now() override;
    void sleep_ms(int milliseconds) override;
    int read_one_char() override;
    int run_shell(const std::string& command) override;
    [[noreturn]] void exit_process(int status) override;

    // Keys arrive one by one, unechoed; Ctrl-C and friends still raise signals and output
    // processing stays as the terminal had it. Does nothing when standard input is no terminal.
    void enter_raw_mode();
    // Puts back the settings found by enter_raw_mode (safe to call more than once).
    void restore_terminal();

    // True while run_shell waits for its command. Ctrl-C then belongs to the command, which
    // shares the terminal's foreground process group with the client.
    bool shell_running() const { return shell_running_; }

  private:
    void write_held();

    std::atomic<bool> shell_running_{false};
    std::mutex output_mutex_;
    bool holding_ = false;
    std::string held_;
    std::mutex terminal_mutex_;
    bool saved_ = false;
    bool raw_ = false;
    termios original_{};
    termios raw_settings_{};
};

// Writes all bytes to a descriptor, going on after partial writes and interruptions.
void write_fully(int fd, std::string_view bytes);

}  // namespace quorle
