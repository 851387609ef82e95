// Start-up, the network loop and the exits.
#pragma once

#include <string>
#include <vector>

#include "base/wake.h"

namespace quorle {

struct Client;

void show_banner(Client& client);
// --help, --version and options the client does not know, looked at before anything else:
// fills `out` (for standard output) or `err` (standard error) and returns the exit status, or
// -1 when the client is to start. --help names the folders searched for a program that lives in
// `program_dir` (empty: unknown).
int check_command_line(const std::vector<std::string>& arguments, std::string& out,
                       std::string& err, const std::string& program_dir = {});
// Steps of start-up up to (not including) the network loop, for a client that already exists.
// `arguments` are the command-line arguments after the program name. Opens the wake pipe and
// starts the signal thread and the tick thread.
void start_client(Client& client, const std::vector<std::string>& arguments);
// The -v switch and the command file named on the command line, else the start-up file
// .quorlerc from home_dir (".") or from $HOME.
void read_startup_file(Client& client, const std::vector<std::string>& arguments);
[[noreturn]] void network_loop(Client& client);
// One pass of the network loop with the given wait in milliseconds; used by the loop and tests.
void network_pass(Client& client, int wait_ms);
// Closes every session, says farewell and ends the process with status 0. Runs on an ordinary
// thread inside the critical section, never in an asynchronous signal handler.
[[noreturn]] void quit_on_signal(Client& client);

}  // namespace quorle
