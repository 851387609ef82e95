#include "interp/command_run.h"

#include <chrono>
#include <string_view>

#include "base/client.h"
#include "base/screen.h"

namespace quorle {

namespace {

// Commands between two looks at the clock: a look costs more than a command such as #nop.
constexpr std::int64_t CLOCK_EVERY = 4096;

// The message shows even inside a quiet #read.
void say_stopped(Client& client, std::string_view message) {
    const int was = client.switches.output_enabled;
    client.switches.output_enabled = 1;
    print_line(client, message, nullptr);
    client.switches.output_enabled = was;
}

void stop_run(Client& client, std::string_view message) {
    client.interp.run_stopped = true;
    say_stopped(client, message);
}

}  // namespace

CommandRun::CommandRun(Client& client) : client_(client) {
    if (client_.interp.run_depth++ > 0) return;
    client_.interp.run_stopped = false;
    client_.interp.run_commands = 0;
    client_.interp.run_started = std::chrono::steady_clock::now();
    client_.interp.command_run_active = 1;
}

CommandRun::~CommandRun() {
    if (--client_.interp.run_depth > 0) return;
    // Taken before the run counts as over, so the signal thread sees either the request taken
    // here or no run at all (and then Ctrl-C keeps its meaning at rest).
    if (client_.interp.interrupt_requested.exchange(false))
        say_stopped(client_, INTERRUPTED_MESSAGE);
    client_.interp.command_run_active = 0;
}

bool command_may_run(Client& client) {
    if (client.interp.run_stopped) return false;
    if (client.interp.interrupt_requested.load(std::memory_order_relaxed) &&
        client.interp.interrupt_requested.exchange(false)) {
        stop_run(client, INTERRUPTED_MESSAGE);
        return false;
    }
    if (++client.interp.run_commands > client.interp.run_command_limit) {
        stop_run(client, "#TOO MANY COMMANDS - COMMANDS STOPPED.");
        return false;
    }
    if (client.interp.run_commands % CLOCK_EVERY == 0 &&
        std::chrono::steady_clock::now() - client.interp.run_started >
            client.interp.run_time_limit) {
        stop_run(client, "#COMMANDS RAN TOO LONG - COMMANDS STOPPED.");
        return false;
    }
    return true;
}

}  // namespace quorle
