/*
 * Switches the screen and keyboard between the local terminal, a relay's socket and nothing, while
 * other threads are using them. The mutex guards the kind, the socket number, the remote size and
 * the retired sockets; the received frames and keys belong to the keyboard thread and are used
 * without it. attach and detach change the state under the lock and then write to the change pipe,
 * which wakes a keyboard thread blocked in poll. That thread goes through keys_waiting or
 * read_keys, which both wait in wait_readable and look at the kind again after it.
 */
#include "detach/terminal_end.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace quorle {

namespace {

// Bytes taken from the relay's socket at a time.
constexpr std::size_t RELAY_READ_SIZE = 4096;

int poll_for(pollfd* fds, nfds_t count, int timeout_ms) {
    int r;
    do {
        r = ::poll(fds, count, timeout_ms);
    } while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace

TerminalEnd::TerminalEnd() {
    // Non-blocking at both ends: draining stops when the pipe is empty, and a poke into a full
    // pipe returns at once, the waiting bytes being wake-up enough. If the pipe cannot be made,
    // poll ignores the -1.
    if (::pipe2(change_pipe_, O_CLOEXEC | O_NONBLOCK) < 0) change_pipe_[0] = change_pipe_[1] = -1;
}

TerminalEnd::~TerminalEnd() {
    for (int fd : {change_pipe_[0], change_pipe_[1], remote_fd_})
        if (fd >= 0) ::close(fd);
    for (int fd : retired_)
        ::close(fd);
}

TerminalKind TerminalEnd::kind() {
    std::lock_guard lock(mutex_);
    return kind_;
}

bool TerminalEnd::write(std::string_view bytes) {
    int fd;
    {
        std::lock_guard lock(mutex_);
        if (kind_ == TerminalKind::local) return false;
        // The number is copied so that the send runs without the lock. A relay slow to read then
        // does not keep attach from retiring the socket, and that shutdown makes a blocked send
        // fail.
        fd = remote_fd_;
    }
    if (fd < 0) return true;
    std::string framed;
    append_frame(framed, FRAME_OUTPUT, bytes);
    // A relay that went away is a detach; its bytes are dropped like any absent terminal's.
    if (!send_fully(fd, framed)) {
        std::lock_guard lock(mutex_);
        // Another relay may have attached during the send; its socket must not be dropped for the
        // old one's failure.
        if (remote_fd_ == fd) {
            ::shutdown(fd, SHUT_RDWR);
            retired_.push_back(fd);
            remote_fd_ = -1;
            kind_ = TerminalKind::absent;
        }
    }
    return true;
}

WindowSize TerminalEnd::size(WindowSize local) {
    std::lock_guard lock(mutex_);
    return kind_ == TerminalKind::remote ? remote_size_ : local;
}

void TerminalEnd::poke() {
    if (change_pipe_[1] >= 0) (void)!::write(change_pipe_[1], "x", 1);
}

void TerminalEnd::drain_change_pipe() {
    char buffer[64];
    while (change_pipe_[0] >= 0 && ::read(change_pipe_[0], buffer, sizeof buffer) > 0) {
    }
}

// The caller holds the mutex. Shutting down wakes threads blocked on the socket, while leaving it
// open keeps its number from being reused under them.
void TerminalEnd::retire_locked() {
    if (remote_fd_ < 0) return;
    ::shutdown(remote_fd_, SHUT_RDWR);
    retired_.push_back(remote_fd_);
    remote_fd_ = -1;
}

void TerminalEnd::detach(std::string_view notice) {
    {
        std::lock_guard lock(mutex_);
        // The notice has to go out before the shutdown, after which nothing can be sent.
        if (remote_fd_ >= 0 && !notice.empty()) {
            std::string framed;
            append_frame(framed, FRAME_NOTICE, notice);
            send_fully(remote_fd_, framed);
        }
        retire_locked();
        kind_ = TerminalKind::absent;
    }
    poke();
}

void TerminalEnd::attach(int fd, WindowSize size) {
    {
        std::lock_guard lock(mutex_);
        retire_locked();
        // Only the socket just retired may still be in use; the older ones are closed now.
        for (std::size_t i = 0; i + 1 < retired_.size(); ++i)
            ::close(retired_[i]);
        // Keeps just the last entry: of 5, 7 and 9, the loop closed 5 and 7, and 9 stays. An empty
        // list is left as it is.
        retired_.erase(retired_.begin(), retired_.end() - (retired_.empty() ? 0 : 1));
        remote_fd_ = fd;
        remote_size_ = size;
        kind_ = TerminalKind::remote;
    }
    poke();
}

bool TerminalEnd::pump_remote(int fd) {
    if (fd != reading_fd_) {
        // A new relay: nothing of the last one's stream counts.
        frames_ = FrameReader{};
        keys_.clear();
        reading_fd_ = fd;
    }
    char buffer[RELAY_READ_SIZE];
    ssize_t n;
    do {
        n = ::recv(fd, buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    frames_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    char kind;
    std::string payload;
    while (frames_.next(kind, payload)) {
        WindowSize size;
        if (kind == FRAME_KEYS) {
            keys_ += payload;
        } else if (kind == FRAME_SIZE && decode_size(payload, size)) {
            {
                std::lock_guard lock(mutex_);
                if (remote_fd_ == fd) remote_size_ = size;
            }
            // Called after the lock is released, so the hook may itself ask for size(), which
            // takes the same mutex.
            if (resize_hook_) resize_hook_();
        }
    }
    return true;
}

bool TerminalEnd::wait_readable(int timeout_ms) {
    TerminalKind kind;
    int fd;
    {
        std::lock_guard lock(mutex_);
        kind = kind_;
        fd = kind == TerminalKind::local ? STDIN_FILENO : remote_fd_;
    }
    pollfd fds[2] = {{change_pipe_[0], POLLIN, 0}, {fd, POLLIN, 0}};
    const nfds_t count = fd >= 0 ? 2 : 1;
    if (poll_for(fds, count, timeout_ms) <= 0) return false;
    if (fds[0].revents) {
        // The end has changed, so the descriptor polled here may be outdated; false sends the
        // caller back to look at the kind afresh.
        drain_change_pipe();
        return false;
    }
    if (kind != TerminalKind::remote) return true;
    // The relay sent something: frames that hold no keys are taken here.
    if (!pump_remote(fd)) {
        std::lock_guard lock(mutex_);
        if (remote_fd_ == fd) {
            retire_locked();
            kind_ = TerminalKind::absent;
        }
    }
    // A frame with only a size, or part of a frame, made the socket readable but brought no keys.
    return !keys_.empty();
}

bool TerminalEnd::keys_waiting(int timeout_ms) {
    // A fixed deadline keeps early wake-ups from stretching the wait: with 100 ms asked and a
    // change after 30, the next wait gets about 70.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (kind() == TerminalKind::remote && !keys_.empty()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // With no time left this still polls once without waiting, so a timeout of 0 checks for
        // keys already there.
        if (wait_readable(left > 0 ? static_cast<int>(left) : 0)) return true;
        if (left <= 0) return false;
    }
}

std::size_t TerminalEnd::read_keys(char* buffer, std::size_t size) {
    if (size == 0) return 0;
    for (;;) {
        const TerminalKind now = kind();
        if (now == TerminalKind::remote && !keys_.empty()) {
            const std::size_t n = std::min(size, keys_.size());
            std::memcpy(buffer, keys_.data(), n);
            keys_.erase(0, n);
            return n;
        }
        // Remote keys are now in keys_, so the next turn hands them out; only a local end is read
        // directly below.
        if (!wait_readable(-1) || now != TerminalKind::local) continue;
        const ssize_t n = ::read(STDIN_FILENO, buffer, size);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n < 0 && errno == EINTR) continue;
        // The terminal was given back meanwhile: its end is not the end of input.
        if (kind() != TerminalKind::local) continue;
        return 0;
    }
}

}  // namespace quorle
