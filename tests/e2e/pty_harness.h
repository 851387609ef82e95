// Runs the real quorle binary under a pseudo-terminal for end-to-end tests.
//
//   PtyProcess q;                        // fresh temp cwd and HOME, no arguments
//   q.write_file("tab.txt", "north\n");  // files relative to the cwd (before start()!)
//   q.start();                           // or q.start({"-v", "my.rc"})
//   ASSERT_TRUE(q.wait_for_output("> "));
//   const std::size_t from = q.mark();
//   q.type("#session x {127.0.0.1 1234}\n");
//   ASSERT_TRUE(q.wait_for_output("#Trying to connect", from));
//   q.send_signal(SIGTERM);
//   EXPECT_EQ(q.wait_exit(), 0);
//   EXPECT_TRUE(q.terminal_restored());
//
// The terminal starts in cooked mode with output processing off, so output() holds exactly the
// bytes the client wrote. Standard output goes to the terminal and is collected in output();
// standard error goes to a separate pipe and is collected in error_output(). Every wait is bounded;
// nothing sleeps blindly. The destructor kills a client that is still running and removes the temp
// directories.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorle::test {

using namespace std::chrono_literals;

class PtyProcess {
  public:
    PtyProcess();
    ~PtyProcess();
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    // Temp directories made for this run: the client's working directory and its $HOME.
    const std::string& cwd() const { return cwd_; }
    const std::string& home() const { return home_; }
    // Writes a file; a relative path is taken relative to cwd().
    void write_file(const std::string& path, std::string_view contents) const;

    // Starts the binary (QUORLE_BINARY by default) with the given arguments, on a terminal of
    // `columns` x `rows` (80x24 unless set_size was called) in ordinary cooked mode. Returns
    // false when it could not be started.
    bool start(const std::vector<std::string>& arguments = {});
    // The window size the terminal starts with (before start()).
    void set_size(int columns, int rows) {
        columns_ = columns;
        rows_ = rows;
    }
    // Sets (or, with an empty value, overrides to nothing) an environment variable of the
    // client (before start()).
    void set_env(const std::string& name, const std::string& value) {
        env_.emplace_back(name, value);
    }
    // Runs this command line (program path first) on the terminal instead of the client, e.g. a
    // shell that starts the client itself (before start(); start's arguments are then unused).
    void set_command(std::vector<std::string> command) { command_ = std::move(command); }
    // Changes the window size as a terminal emulator does: the client gets SIGWINCH.
    void resize(int columns, int rows);

    // Writes bytes to the terminal as if typed (all at once: one key batch if the client is
    // waiting, like a paste).
    void type(std::string_view keys);

    // Waits until `text` appears in the output at or after `from` (a position from mark()).
    // Every byte read while waiting is searched once, so a wait behind megabytes stays linear.
    // Returns false on timeout.
    bool wait_for_output(std::string_view text, std::size_t from = 0,
                         std::chrono::milliseconds timeout = 5s);
    bool wait_for_error_output(std::string_view text, std::chrono::milliseconds timeout = 5s);
    // The end of the output read so far, without reading more: a wait from here sees every byte
    // that arrives later. (output().size() is no such position: output() reads first, and what
    // it reads would be skipped.)
    std::size_t mark() const { return output_.size(); }
    // Everything written to the terminal / standard error so far (reads what is waiting first).
    const std::string& output();
    const std::string& error_output();

    void send_signal(int signal_number);
    // Waits for the client to end: its exit status, -(signal number) when a signal killed it,
    // or nothing on timeout.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 5s);
    bool running();
    pid_t pid() const { return pid_; }
    // The process that runs the client: the program started stays behind as a waiter (so that
    // a detach gives the shell its terminal back) and runs the client in its child. Waits
    // briefly for that child; pid() when there is none.
    pid_t client_pid() const;

    // Terminal settings now (readable also after the client ended) and as they were at start.
    termios terminal_settings() const;
    const termios& initial_settings() const { return initial_; }
    // The modes the client changes (local, input, output flags, VMIN, VTIME) match the start.
    bool terminal_restored() const;

  private:
    // Reads what is available within `timeout_ms`.
    void pump(int timeout_ms);

    std::string root_, cwd_, home_;
    int columns_ = 80;
    int rows_ = 24;
    std::vector<std::pair<std::string, std::string>> env_;
    std::vector<std::string> command_;
    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1;  // kept open so the settings stay readable after the client is gone
    int error_pipe_ = -1;
    std::string output_, error_output_;
    std::optional<int> status_;
    termios initial_{};
};

}  // namespace quorle::test
