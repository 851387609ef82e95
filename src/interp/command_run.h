// A command run: a typed line, a bound key, a server line's actions, a tick or a command file,
// with every command it leads to. A run stops before its next command once Ctrl-C asked it to
// (the signal thread sets Client::interrupt_requested while a run is active), or once it has
// spent its budget of commands or time, so no loop or self-feeding chain can hold the client.
#pragma once

namespace quorle {

struct Client;

inline constexpr char INTERRUPTED_MESSAGE[] = "#INTERRUPTED - COMMANDS STOPPED.";

// Marks a run for as long as it lives; only the outermost one of nested scopes starts and ends
// the run. At its end a Ctrl-C that came too late to stop a command is taken as done.
class CommandRun {
  public:
    explicit CommandRun(Client& client);
    ~CommandRun();
    CommandRun(const CommandRun&) = delete;
    CommandRun& operator=(const CommandRun&) = delete;

  private:
    Client& client_;
};

// Counts one more command of the current run; false when the run must stop instead (the
// reason is shown once, and client.interp.run_stopped stays set until the run ends).
bool command_may_run(Client& client);

}  // namespace quorle
