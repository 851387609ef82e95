// Fixture for the file and small-command tests: a fresh client, a private temporary directory
// for the files a test reads and writes, and sessions connected to a real loopback server.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "base/client.h"
#include "session/session_record.h"
#include "support/loopback_server.h"
#include "support/scratch_dir.h"
#include "support/test_client.h"

namespace quorle::test {

class FilesTest : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return dir + "/" + name; }

    void write_file(const std::string& name, const std::string& bytes) const {
        std::ofstream out(path(name), std::ios::binary);
        out << bytes;
    }
    std::string read_file(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // A session record made by hand, newest first, made active unless told otherwise; its
    // socket is connected to `server`, which has accepted it when this returns.
    Session* add_session(LoopbackServer& server, const std::string& name, bool activate = true) {
        auto s = std::make_unique<Session>();
        s->name = name;
        s->address = server.address();
        s->link.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(server.port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(s->link.socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ++connections;
        EXPECT_TRUE(server.wait_for_connections(connections));
        Session* raw = s.get();
        client.session_list.push_front(std::move(s));
        if (activate) client.active_session = raw;
        return raw;
    }

    // Waits until the server holds at least `expected.size()` bytes on `index`, then returns
    // everything received there.
    static std::string received_when(LoopbackServer& server, const std::string& expected,
                                     int index = 0) {
        server.wait_for([&](const std::string& got) { return got.size() >= expected.size(); },
                        index);
        return server.received(index);
    }

    TestClient t;
    Client& client = t.client;
    ScratchDir scratch{"files"};
    const std::string dir = scratch.path().string();
    int connections = 0;
};

}  // namespace quorle::test
