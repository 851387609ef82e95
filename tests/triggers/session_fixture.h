// A client with one hand-built session connected to a loopback server, so that what the session
// sends can be read back from the server.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "support/loopback_server.h"
#include "support/test_client.h"

namespace quorle::test {

inline int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("connect");
    }
    return fd;
}

struct SessionFixture {
    TestClient tc;
    LoopbackServer server;

    // Adds a session named `name`, newest first, and makes it active when `activate` is set.
    Session* add_session(const std::string& name, bool activate = true) {
        auto s = std::make_unique<Session>();
        s->name = name;
        s->address = server.address();
        s->link.socket = connect_loopback(server.port());
        Session* raw = s.get();
        tc.client.session_list.push_front(std::move(s));
        server.wait_for_connections(static_cast<int>(tc.client.session_list.size()));
        if (activate) tc.client.active_session = raw;
        return raw;
    }
    Client& client() { return tc.client; }
};

}  // namespace quorle::test
