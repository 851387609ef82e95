// Where the screen and the keyboard are: the process's own terminal, none (detached), or an
// attached terminal whose relay speaks over a Unix socket. The platform's screen writer and the
// keyboard thread go through it, so the engine never writes to a terminal that has gone.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/platform.h"
#include "detach/frames.h"

namespace quorle {

class TerminalEnd {
  public:
    TerminalEnd();
    ~TerminalEnd();
    TerminalEnd(const TerminalEnd&) = delete;
    TerminalEnd& operator=(const TerminalEnd&) = delete;

    TerminalKind kind();
    // The screen writer's bytes for an absent or remote end: dropped, or sent to the relay.
    // False for the local terminal, which the caller writes itself.
    bool write(std::string_view bytes);
    // The keyboard, whichever end it is (see Platform::keys_waiting and read_keys). With no end
    // the keyboard waits for the next attach.
    bool keys_waiting(int timeout_ms);
    std::size_t read_keys(char* buffer, std::size_t size);
    // The remote end's size; `local` for the others.
    WindowSize size(WindowSize local);

    // From now on there is no terminal; a relay's socket is shut down.
    void detach(std::string_view notice);
    // A relay's socket becomes the terminal; the one before it is shut down.
    void attach(int fd, WindowSize size);
    // Called on the keyboard thread when the relay's terminal changed size.
    void set_resize_hook(std::function<void()> hook) { resize_hook_ = std::move(hook); }

  private:
    // Waits until the keyboard's end is readable or the end changes; false on timeout.
    bool wait_readable(int timeout_ms);
    // Reads what the relay sent and takes its frames apart; false when it has gone.
    bool pump_remote(int fd);
    void retire_locked();
    void poke();
    void drain_change_pipe();

    std::mutex mutex_;
    TerminalKind kind_ = TerminalKind::local;
    int remote_fd_ = -1;
    WindowSize remote_size_;
    // Sockets shut down but not yet closed: the writer or the keyboard may still hold their
    // numbers, so they are closed at the next attach, once nothing uses them.
    std::vector<int> retired_;
    // Written when the end changes, so a keyboard waiting on the old one looks again.
    int change_pipe_[2] = {-1, -1};
    // The keyboard thread's own: frames from the relay and keys not yet handed out.
    FrameReader frames_;
    std::string keys_;
    int reading_fd_ = -1;
    std::function<void()> resize_hook_;
};

}  // namespace quorle
