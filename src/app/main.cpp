#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <string>
#include <vector>

#include "app/startup.h"
#include "base/client.h"
#include "base/posix_platform.h"
#include "base/text_width.h"
#include "detach/relay.h"
#include "detach/waiter.h"
#include "files/file_places.h"
#include "replay/headless.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // A replay without a terminal: nothing of the terminal is touched.
    if (quorle::is_headless_replay(arguments)) {
        signal(SIGPIPE, SIG_IGN);
        return quorle::run_headless_replay(arguments, quorle::program_directory());
    }
    // An attaching terminal is only a relay to a detached client.
    if (quorle::is_relay_command(arguments)) {
        signal(SIGPIPE, SIG_IGN);
        return quorle::run_relay_command(arguments);
    }
    {
        std::string out, err;
        const int status =
            quorle::check_command_line(arguments, out, err, quorle::program_directory());
        if (status >= 0) {
            quorle::write_fully(STDOUT_FILENO, out);
            quorle::write_fully(STDERR_FILENO, err);
            return status;
        }
    }
    // Only the character type follows the environment, and only to learn whether typed text is
    // UTF-8; any other locale falls back to C, so bytes stay characters everywhere.
    std::setlocale(LC_CTYPE, "");
    const bool utf8 = quorle::locale_is_utf8();
    if (!utf8) std::setlocale(LC_CTYPE, "C");

    // Blocked before anything else (and so in every thread started later) so that no signal can
    // end the client with the terminal still raw; the signal thread takes them from here on.
    sigset_t quit_signals;
    sigemptyset(&quit_signals);
    sigaddset(&quit_signals, SIGINT);
    sigaddset(&quit_signals, SIGTERM);
    sigaddset(&quit_signals, SIGHUP);
    sigaddset(&quit_signals, SIGTSTP);
    sigaddset(&quit_signals, SIGWINCH);
    sigaddset(&quit_signals, SIGCONT);
    pthread_sigmask(SIG_BLOCK, &quit_signals, nullptr);
    // A server that goes away mid-send must not kill the client.
    signal(SIGPIPE, SIG_IGN);
    // Before any thread: the client runs in a child, so a detach can give the shell its terminal.
    quorle::WaiterLink waiter;
    quorle::start_waiter(waiter);

    static quorle::PosixPlatform platform;
    platform.enter_raw_mode();
    static quorle::Client client(platform);
    client.screen.utf8 = utf8;
    client.places.program_dir = quorle::program_directory();
    client.detach.waiter.tell_fd = waiter.tell_fd;
    client.detach.waiter.alive_fd = waiter.alive_fd;
    quorle::watch_waiter(client.detach.waiter);
    quorle::start_client(client, arguments);
    quorle::network_loop(client);
}
