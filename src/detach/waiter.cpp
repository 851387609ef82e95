#include "detach/waiter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <system_error>
#include <thread>

namespace quorle {

namespace {

constexpr char DETACHED = 'd';

// Ends the waiter as the client ended: with its status, or by its signal.
[[noreturn]] void end_like(int status) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        ::signal(sig, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
        ::raise(sig);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// A signal from the terminal reaches the whole process group, the client included; one sent to
// the waiter alone by kill is passed on. When Ctrl-Z has stopped the client, the waiter stops
// too, so the shell sees the job stopped once the client has given the terminal back.
void pass_on(const signalfd_siginfo& info, pid_t client) {
    const int sig = static_cast<int>(info.ssi_signo);
    if (sig == SIGCHLD) {
        int status = 0;
        const pid_t changed = ::waitpid(client, &status, WNOHANG | WUNTRACED);
        if (changed == client && WIFSTOPPED(status)) ::kill(::getpid(), SIGSTOP);
        if (changed == client && !WIFSTOPPED(status)) end_like(status);
        return;
    }
    const bool sent = info.ssi_code == SI_USER || info.ssi_code == SI_QUEUE;
    if (sent && sig != SIGTSTP && static_cast<pid_t>(info.ssi_pid) != client) ::kill(client, sig);
}

[[noreturn]] void wait_for_client(pid_t client, int from_client) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGWINCH, SIGCONT, SIGQUIT, SIGCHLD})
        sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    const int signals = ::signalfd(-1, &set, SFD_CLOEXEC);
    for (;;) {
        pollfd fds[2] = {{from_client, POLLIN, 0}, {signals, POLLIN, 0}};
        if (::poll(fds, signals >= 0 ? 2 : 1, -1) < 0) continue;
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signals, &info, sizeof info) == sizeof info) pass_on(info, client);
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;
        char said = 0;
        const ssize_t n = ::read(from_client, &said, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n == 1 && said == DETACHED) ::_exit(0);
        int status = 0;
        while (::waitpid(client, &status, 0) < 0 && errno == EINTR) {
        }
        end_like(status);
    }
}

}  // namespace

void start_waiter(WaiterLink& link) {
    int tell[2], alive[2];
    if (::pipe2(tell, O_CLOEXEC) < 0) return;
    if (::pipe2(alive, O_CLOEXEC) < 0) {
        ::close(tell[0]);
        ::close(tell[1]);
        return;
    }
    const pid_t client = ::fork();
    if (client < 0) {
        for (int fd : {tell[0], tell[1], alive[0], alive[1]})
            ::close(fd);
        return;
    }
    if (client > 0) {
        ::close(tell[1]);
        ::close(alive[0]);
        wait_for_client(client, tell[0]);
    }
    ::close(tell[0]);
    ::close(alive[1]);
    link.tell_fd = tell[1];
    link.alive_fd = alive[0];
}

void watch_waiter(WaiterLink& link) {
    if (link.alive_fd < 0) return;
    try {
        std::thread([&link] {
            pollfd p{link.alive_fd, POLLIN, 0};
            while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
            }
            if (!link.released) ::kill(::getpid(), SIGKILL);
        }).detach();
    } catch (const std::system_error&) {
        // Without the watch a killed waiter leaves the client running; it still ends normally.
    }
}

void release_waiter(WaiterLink& link) {
    if (link.tell_fd < 0) return;
    link.released = true;
    ::setsid();
    const char detached = DETACHED;
    (void)!::write(link.tell_fd, &detached, 1);
    ::close(link.tell_fd);
    link.tell_fd = -1;
}

}  // namespace quorle
