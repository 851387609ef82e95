#include <signal.h>

#include <string>
#include <vector>

#include "core/client.h"
#include "core/posix_platform.h"
#include "core/startup.h"

int main(int argc, char** argv) {
    // Blocked before anything else (and so in every thread started later) so that no signal can
    // end the client with the terminal still raw; the signal thread takes them from here on.
    sigset_t quit_signals;
    sigemptyset(&quit_signals);
    sigaddset(&quit_signals, SIGINT);
    sigaddset(&quit_signals, SIGTERM);
    sigaddset(&quit_signals, SIGHUP);
    sigaddset(&quit_signals, SIGTSTP);
    sigaddset(&quit_signals, SIGWINCH);
    pthread_sigmask(SIG_BLOCK, &quit_signals, nullptr);
    // A server that goes away mid-send must not kill the client.
    signal(SIGPIPE, SIG_IGN);

    static quorle::PosixPlatform platform;
    platform.enter_raw_mode();
    static quorle::Client client(platform);
    quorle::start_client(client, std::vector<std::string>(argv + 1, argv + argc));
    quorle::network_loop(client);
}
