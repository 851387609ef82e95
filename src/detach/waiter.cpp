#include "detach/waiter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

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
// the waiter alone by kill is passed on. Ctrl-Z stops the waiter along with the client, so the
// shell sees the job stopped.
void pass_on(const signalfd_siginfo& info, pid_t client) {
    const int sig = static_cast<int>(info.ssi_signo);
    const bool sent = info.ssi_code == SI_USER || info.ssi_code == SI_QUEUE;
    if (sig == SIGTSTP && !sent) {
        ::kill(::getpid(), SIGSTOP);
        return;
    }
    if (sent && static_cast<pid_t>(info.ssi_pid) != client) ::kill(client, sig);
}

[[noreturn]] void wait_for_client(pid_t client, int from_client) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGWINCH, SIGCONT, SIGQUIT})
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

int start_waiter() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) < 0) return -1;
    const pid_t waiter = ::getpid();
    const pid_t client = ::fork();
    if (client < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    if (client > 0) {
        ::close(fds[1]);
        wait_for_client(client, fds[0]);
    }
    ::close(fds[0]);
    // A waiter killed outright takes the client with it, as if the kill had been the client's.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != waiter) ::_exit(1);
    return fds[1];
}

void release_waiter(int& waiter_fd) {
    if (waiter_fd < 0) return;
    ::prctl(PR_SET_PDEATHSIG, 0);
    ::setsid();
    const char detached = DETACHED;
    (void)!::write(waiter_fd, &detached, 1);
    ::close(waiter_fd);
    waiter_fd = -1;
}

}  // namespace quorle
