#include "base/wake.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/client.h"

namespace quorle {

bool open_wake_pipe(Client& client) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    client.loop.wake_fd = fds[0];
    client.loop.wake_write_fd = fds[1];
    return true;
}

void wake_network_loop(Client& client) {
    if (client.loop.wake_write_fd < 0) return;
    char byte = 1;
    // A full pipe already holds a wake-up; nothing is lost by a failed write.
    [[maybe_unused]] ssize_t n = ::write(client.loop.wake_write_fd, &byte, 1);
}

}  // namespace quorle
