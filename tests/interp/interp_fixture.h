// Fixture for interpreter tests: a fresh client, plus sessions whose sockets are connected to a
// real loopback server, so that what the interpreter sends can be read back byte for byte.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/client.h"
#include "session/session_record.h"
#include "support/loopback_server.h"
#include "support/test_client.h"

namespace quorle::test {

inline const std::string NO_SESSION =
    "#NO SESSION ACTIVE. USE THE #SESSION-COMMAND TO START ONE.\n\r> ";

// Connects a plain socket to the server; -1 on failure.
inline int connect_loopback(const LoopbackServer& server) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(server.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class InterpTest : public ::testing::Test {
  protected:
    TestClient t;
    Client& client = t.client;

    // A session record made by hand (newest first in the list, made active), its socket
    // connected to `server`, which has accepted it when this returns.
    Session* add_session(LoopbackServer& server, const std::string& name,
                         int expected_connections = 1) {
        auto s = std::make_unique<Session>();
        s->name = name;
        s->address = server.address();
        s->link.socket = connect_loopback(server);
        EXPECT_GE(s->link.socket, 0);
        EXPECT_TRUE(server.wait_for_connections(expected_connections));
        Session* raw = s.get();
        client.session_list.push_front(std::move(s));
        client.active_session = raw;
        return raw;
    }

    // Everything the server received on connection `index` once `expected` has arrived.
    static std::string received_when(LoopbackServer& server, const std::string& expected,
                                     int index = 0) {
        server.wait_for([&](const std::string& got) { return got.size() >= expected.size(); },
                        index);
        return server.received(index);
    }
};

}  // namespace quorle::test
