// A client that opens real sessions with #session to loopback servers, and a way to push server
// bytes through the incoming pipeline exactly as the network loop would.
#pragma once

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "base/client.h"
#include "session/connection.h"
#include "session/pipeline.h"
#include "session/session.h"
#include "session/session_record.h"
#include "support/loopback_server.h"
#include "support/test_client.h"

namespace quorle::test {

// Bytes waiting in a socket's receive queue.
inline int bytes_waiting(int fd) {
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0) return -1;
    return n;
}

// Waits until at least `count` bytes wait on the socket, so that reads see whole blocks.
inline bool wait_for_bytes(int fd, int count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (bytes_waiting(fd) < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        wait_readable(fd, std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class RelayTest : public ::testing::Test {
  protected:
    TestClient t;
    Client& client = t.client;
    LoopbackServer server;

    // Opens a session with #session as the player would; `connection` is the index the server
    // gives the new connection.
    Session* open(const std::string& name, int connection = 0, LoopbackServer* to = nullptr) {
        LoopbackServer& target = to ? *to : server;
        t.type("#session " + name + " {" + target.address() + "}");
        EXPECT_TRUE(target.wait_for_connections(connection + 1));
        Session* s = find_session(client, name);
        EXPECT_NE(s, nullptr);
        return s;
    }

    // The server sends `bytes`; once all of them wait on the client's socket the pipeline runs
    // until they are consumed, read-ahead included. Returns the last result of
    // process_session_input.
    int deliver(Session* s, std::string_view bytes, int connection = 0,
                LoopbackServer* from = nullptr) {
        LoopbackServer& source = from ? *from : server;
        const int socket = s->link.socket;
        source.send(bytes, connection);
        EXPECT_TRUE(wait_for_bytes(socket, static_cast<int>(bytes.size())));
        int result = 0;
        while (result == 0 && (bytes_waiting(socket) > 0 || buffered_input(*s) > 0))
            result = process_session_input(client, s);
        return result;
    }

    // The server closes; the pipeline sees the end of the stream.
    int hang_up(Session* s, int connection = 0) {
        server.close_connection(connection);
        EXPECT_TRUE(wait_readable(s->link.socket));
        return process_session_input(client, s);
    }

    // What connection `index` received once it holds at least `size` bytes.
    std::string received(std::size_t size, int index = 0) {
        server.wait_for([&](const std::string& got) { return got.size() >= size; }, index);
        return server.received(index);
    }
};

}  // namespace quorle::test
