// Opening connections (addresses, ports, every failure), reading blocks and sending lines, against
// real loopback sockets.
#include "session/connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/startup.h"
#include "session/pipeline.h"
#include "session/relay_fixture.h"

namespace quorle::test {
namespace {

// A loopback port that refuses connections: bound, so no one else takes it, but not listening.
class ClosedPort {
  public:
    ClosedPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~ClosedPort() { ::close(fd_); }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

using ConnectionTest = RelayTest;

TEST_F(ConnectionTest, FailuresOpenNoSession) {
    ClosedPort closed;
    const std::string refused = "127.0.0.1 " + std::to_string(closed.port());
    struct Case {
        std::string address;
        std::string shown;
        std::string error;
    };
    // Host names with an empty label: the resolver refuses them without asking the network.
    const Case cases[] = {
        {refused, "#Trying to connect..\n\r#ERROR - CONNECTION TO " + refused + " REFUSED.\n\r> ",
         "connect error Connection refused\n"},
        // The port as the connect used it: leading zeros and what follows the number go.
        {"127.0.0.1 000" + std::to_string(closed.port()) + "x",
         "#Trying to connect..\n\r#ERROR - CONNECTION TO " + refused + " REFUSED.\n\r> ",
         "connect error Connection refused\n"},
        {"no..such.host 23", "#ERROR - UNKNOWN HOST no..such.host.\n\r> ", ""},
        {"127.0.0.1 telnet", "#THE PORT SHOULD BE A NUMBER.\n\r> ", ""},
        {"127.0.0.1 -23", "#THE PORT SHOULD BE A NUMBER.\n\r> ", ""},
        {"127.0.0.1 0", "#BAD PORT 0: A PORT IS A NUMBER FROM 1 TO 65535.\n\r> ", ""},
        {"127.0.0.1 000", "#BAD PORT 000: A PORT IS A NUMBER FROM 1 TO 65535.\n\r> ", ""},
        {"127.0.0.1 65536", "#BAD PORT 65536: A PORT IS A NUMBER FROM 1 TO 65535.\n\r> ", ""},
        // Once cut to 16 bits this was a good port: it is not taken for one.
        {"127.0.0.1 " + std::to_string(closed.port() + 65536),
         "#BAD PORT " + std::to_string(closed.port() + 65536) +
             ": A PORT IS A NUMBER FROM 1 TO 65535.\n\r> ",
         ""},
        {"127.0.0.1 99999999999999999999999",
         "#BAD PORT 99999999999999999999999: A PORT IS A NUMBER FROM 1 TO 65535.\n\r> ", ""},
        // A bad port is refused before the host is looked up.
        {"no..such.host port", "#THE PORT SHOULD BE A NUMBER.\n\r> ", ""},
        {"no..such.host 70000", "#BAD PORT 70000: A PORT IS A NUMBER FROM 1 TO 65535.\n\r> ", ""},
        {"127.0.0.1", "#HEY! SPECIFY A PORT NUMBER WILL YOU?\n\r", ""},
        {"  127.0.0.1   ", "#HEY! SPECIFY A PORT NUMBER WILL YOU?\n\r", ""},
        {"   ", "#HEY! SPECIFY AN ADDRESS WILL YOU?\n\r", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        t.type("#session x {" + c.address + "}");
        EXPECT_EQ(t.out(), c.shown);
        EXPECT_EQ(t.platform.err, c.error);
        t.platform.err.clear();
        EXPECT_TRUE(client.session_list.empty());
        EXPECT_EQ(client.active_session, nullptr);
    }
}

// A bad port is judged before anything is tried: a host name is not even looked up, however
// slow the resolver, and the command answers at once.
TEST_F(ConnectionTest, BadPortTriesNothing) {
    client.testing.lookup_delay = std::chrono::milliseconds(5000);
    const auto asked = std::chrono::steady_clock::now();
    t.type("#session x {localhost 0}");
    EXPECT_EQ(t.out(), "#BAD PORT 0: A PORT IS A NUMBER FROM 1 TO 65535.\n\r> ");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(4000));
    EXPECT_TRUE(client.session_list.empty());
}

// In the split screen standard error would land on the typed line: the socket's own error goes
// to the output area with the rest, and the typed line stays as it was.
TEST_F(ConnectionTest, SocketErrorInSplitModeGoesToTheOutputArea) {
    ClosedPort closed;
    t.type("#split");
    t.out();
    t.type("#session x {127.0.0.1 " + std::to_string(closed.port()) + "}");
    const std::string shown = t.out();
    EXPECT_EQ(t.platform.err, "");
    const std::size_t error = shown.find("connect error Connection refused");
    ASSERT_NE(error, std::string::npos) << shown;
    // Written where output goes on (the saved output position), as any message is.
    EXPECT_NE(shown.rfind("\x1b[u", error), std::string::npos) << shown;
    EXPECT_LT(error, shown.find("REFUSED.")) << shown;
}

TEST_F(ConnectionTest, FailureKeepsTheCurrentSession) {
    Session* a = open("a");
    t.out();
    t.type("#session x no..such.host 23");
    EXPECT_EQ(t.out(), "#ERROR - UNKNOWN HOST no..such.host.\n\r> ");
    EXPECT_EQ(client.active_session, a);
    EXPECT_EQ(client.session_list.size(), 1u);
}

TEST_F(ConnectionTest, PortIsTheLeadingNumber) {
    const int port = server.port();
    const std::string hosts[] = {
        std::to_string(port),
        std::to_string(port) + "abc",
        "000" + std::to_string(port),
    };
    int connections = 0;
    for (const std::string& p : hosts) {
        SCOPED_TRACE(p);
        const std::string name = "s" + std::to_string(connections);
        t.type("#session " + name + " {127.0.0.1 " + p + "}");
        EXPECT_EQ(t.out(), "#Trying to connect..\n\r");
        EXPECT_TRUE(server.wait_for_connections(++connections));
        Session* s = find_session(client, name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->address, "127.0.0.1 " + p);
    }
}

TEST_F(ConnectionTest, NamesGoThroughTheResolver) {
    // A numeric IPv6 text needs no lookup on the network; the mapped address reaches the IPv4
    // loopback server.
    t.type("#session v6 {::ffff:127.0.0.1 " + std::to_string(server.port()) + "}");
    EXPECT_EQ(t.out(), "#Trying to connect..\n\r");
    EXPECT_TRUE(server.wait_for_connections(1));
    ASSERT_NE(find_session(client, "v6"), nullptr);
    t.type("hello");
    EXPECT_EQ(received(7), "hello\r\n");
}

TEST_F(ConnectionTest, LineGoesOutWithLfCr) {
    Session* a = open("a");
    write_to_mud(client, "north", a);
    write_to_mud(client, "", a);
    EXPECT_EQ(received(9), "north\r\n\r\n");
}

// Without TCP_NODELAY a typed line waits for the server's delayed acknowledgement of the one
// before it (up to 40 ms on loopback).
TEST_F(ConnectionTest, TypedLinesAreNotHeldBackByTheKernel) {
    Session* a = open("a");
    int on = 0;
    socklen_t len = sizeof on;
    ASSERT_EQ(::getsockopt(a->link.socket, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
    EXPECT_NE(on, 0);
}

TEST_F(ConnectionTest, ReadKeepsTheFullBlockFlags) {
    Session* a = open("a");
    server.send(std::string(512, 'x') + "yz");
    ASSERT_TRUE(wait_for_bytes(a->link.socket, 514));
    std::string block;
    EXPECT_EQ(read_from_mud(client, block, a), 512);
    EXPECT_EQ(block, std::string(512, 'x'));
    EXPECT_EQ(a->link.block_was_full, 1);
    EXPECT_EQ(a->link.previous_block_full, 0);
    EXPECT_EQ(read_from_mud(client, block, a), 2);
    EXPECT_EQ(block, "yz");
    EXPECT_EQ(a->link.block_was_full, 0);
    EXPECT_EQ(a->link.previous_block_full, 1);

    // The flags move on the closing read too.
    server.close_connection();
    ASSERT_TRUE(wait_readable(a->link.socket));
    EXPECT_EQ(read_from_mud(client, block, a), 0);
    EXPECT_EQ(a->link.previous_block_full, 0);
}

TEST_F(ConnectionTest, TelnetCommandsAreAnsweredAndNotDelivered) {
    Session* a = open("a");
    server.send("\xff\xfb\x01\xff\xfd\x03");  // WILL ECHO, DO SGA
    ASSERT_TRUE(wait_for_bytes(a->link.socket, 6));
    std::string block = "stale";
    // A block of nothing but commands still counts as data: the session stays open.
    EXPECT_GT(read_from_mud(client, block, a), 0);
    EXPECT_EQ(block, "");
    EXPECT_EQ(received(6), "\xff\xfd\x01\xff\xfb\x03");

    // NUL bytes are delivered; the pipeline decides what they end.
    server.send(std::string("a\0b", 3));
    ASSERT_TRUE(wait_for_bytes(a->link.socket, 3));
    EXPECT_EQ(read_from_mud(client, block, a), 3);
    EXPECT_EQ(block, std::string("a\0b", 3));
}

// Everything the server sent at once is received together and handed out in blocks of at most
// 512 bytes, so a long line still ends up split exactly where 512-byte reads would split it.
TEST_F(ConnectionTest, ReadAheadHandsOutBlocksOfAtMost512Bytes) {
    Session* a = open("a");
    std::string sent;
    for (int i = 0; i < 3000; ++i)
        sent += static_cast<char>('a' + i % 26);
    server.send(sent);
    ASSERT_TRUE(wait_for_bytes(a->link.socket, 3000));

    struct Expected {
        int size;
        int full;
        int previous_full;
    };
    const Expected expected[] = {{512, 1, 0}, {512, 1, 1}, {512, 1, 1},
                                 {512, 1, 1}, {512, 1, 1}, {440, 0, 1}};
    std::string got;
    std::string block;
    for (const Expected& e : expected) {
        SCOPED_TRACE(got.size());
        ASSERT_EQ(read_from_mud(client, block, a), e.size);
        EXPECT_EQ(block.size(), static_cast<std::size_t>(e.size));
        EXPECT_EQ(a->link.block_was_full, e.full);
        EXPECT_EQ(a->link.previous_block_full, e.previous_full);
        got += block;
        EXPECT_EQ(buffered_input(*a), sent.size() - got.size());
    }
    EXPECT_EQ(got, sent);
}

TEST_F(ConnectionTest, EndOfStreamCountsOnlyAfterTheBytesReadAhead) {
    Session* a = open("a");
    server.send(std::string(600, 'x'));
    ASSERT_TRUE(wait_for_bytes(a->link.socket, 600));
    server.close_connection();
    std::string block;
    EXPECT_EQ(read_from_mud(client, block, a), 512);
    EXPECT_EQ(read_from_mud(client, block, a), 88);
    EXPECT_EQ(block, std::string(88, 'x'));
    ASSERT_TRUE(wait_readable(a->link.socket));
    EXPECT_EQ(read_from_mud(client, block, a), 0);
    EXPECT_EQ(a->link.previous_block_full, 0);
    EXPECT_EQ(a->link.block_was_full, 0);
}

// A short rest of an earlier receive is topped up with what arrived since, so the block is as
// full as the socket allows and its boundary does not depend on how receives fell.
TEST_F(ConnectionTest, ShortRestIsToppedUpWithBytesThatArrivedSince) {
    Session* a = open("a");
    server.send(std::string(600, 'x'));
    ASSERT_TRUE(wait_for_bytes(a->link.socket, 600));
    std::string block;
    EXPECT_EQ(read_from_mud(client, block, a), 512);
    server.send(std::string(600, 'y'));
    ASSERT_TRUE(wait_for_bytes(a->link.socket, 600));
    EXPECT_EQ(read_from_mud(client, block, a), 512);
    EXPECT_EQ(block, std::string(88, 'x') + std::string(424, 'y'));
    EXPECT_EQ(a->link.block_was_full, 1);
    EXPECT_EQ(read_from_mud(client, block, a), 176);
    EXPECT_EQ(block, std::string(176, 'y'));
    EXPECT_EQ(a->link.block_was_full, 0);
}

// Telnet commands are taken out wherever the blocks cut them, also inside one receive, and a
// block still holds 512 bytes of text.
TEST_F(ConnectionTest, TelnetCommandsCutByBlocksOfOneReceive) {
    struct Case {
        std::string name;
        std::string sent;       // all arrives before the first read
        std::string delivered;  // the blocks joined
    };
    const std::string full(510, 'x');
    const Case cases[] = {
        {"command cut right after IAC",
         full + "a\xff\xf1"
                "bc",
         full + "abc"},
        {"command across the 512th text byte",
         full + "\xff\xf1"
                "bc",
         full + "bc"},
        {"escaped IAC is one text byte",
         "a\xff\xff"
         "b",
         "a\xff"
         "b"},
        {"commands back to back",
         "\xff\xf1\xff\xf1"
         "z",
         "z"},
    };
    int connection = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session* s = open("s" + std::to_string(connection), connection);
        server.send(c.sent, connection);
        ASSERT_TRUE(wait_for_bytes(s->link.socket, static_cast<int>(c.sent.size())));
        std::string got;
        std::string block;
        std::vector<std::size_t> sizes;
        do {
            EXPECT_GT(read_from_mud(client, block, s), 0);
            got += block;
            sizes.push_back(block.size());
        } while (buffered_input(*s) > 0);
        EXPECT_EQ(got, c.delivered);
        if (c.delivered.size() > 512) {
            EXPECT_EQ(sizes.front(), 512u);
        }
        ++connection;
    }
}

TEST_F(ConnectionTest, ResetByServerClosesTheSession) {
    Session* a = open("a");
    t.out();
    server.close_connection(0, true);
    ASSERT_TRUE(wait_readable(a->link.socket));
    EXPECT_NE(process_session_input(client, a), 0);
    EXPECT_EQ(t.out(), "#SESSION 'a' DIED.\n\r#THERE'S NO ACTIVE SESSION NOW.\n\r> ");
    EXPECT_EQ(t.platform.err, "read error Connection reset by peer\n");
    EXPECT_EQ(client.active_session, nullptr);
}

// Fills the session's socket while its server does not read, until text waits in the queue.
std::string fill_until_queued(Client& client, Session* s, int extra_lines) {
    std::string sent;
    int extra = -1;
    for (int i = 0; i < 400000 && extra < extra_lines; ++i) {
        const std::string line = "line " + std::to_string(i) + ' ' + std::string(100, 'q');
        write_to_mud(client, line, s);
        sent += line + "\r\n";
        if (extra >= 0 || queued_output(*s) > 0) ++extra;
    }
    EXPECT_GT(queued_output(*s), 0u) << "the socket took everything; nothing was queued";
    return sent;
}

bool pump_until(Client& client, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        network_pass(client, 50);
    }
    return true;
}

TEST_F(ConnectionTest, TextTheSocketCannotTakeWaitsInOrderUntilTheServerReads) {
    Session* a = open("a");
    server.pause_reading(0, true);
    // Every write returns at once although the server reads nothing.
    std::string sent = fill_until_queued(client, a, 30000);
    // The server reads again, so the socket takes text while much still waits in the queue. Only
    // the client drains the queue, so it is not empty when the next line is written. However far
    // the server has read meanwhile, later lines go behind what waits, never past it.
    server.pause_reading(0, false);
    ASSERT_TRUE(server.wait_for([](const std::string& r) { return !r.empty(); }));
    ASSERT_GT(queued_output(*a), 0u);
    for (int i = 0; i < 200; ++i) {
        const std::string line = "after the queue " + std::to_string(i);
        write_to_mud(client, line, a);
        sent += line + "\r\n";
        network_pass(client, 0);
    }
    ASSERT_TRUE(pump_until(client, [&] { return queued_output(*a) == 0; }));
    ASSERT_TRUE(server.wait_for([&](const std::string& r) { return r.size() >= sent.size(); }, 0,
                                std::chrono::seconds(20)));
    EXPECT_TRUE(server.received(0) == sent) << "lost, doubled or reordered text";
    EXPECT_TRUE(a->link.send_queue.empty());
}

TEST_F(ConnectionTest, QueuedTextForAServerThatWentAwayEndsOnlyItsSession) {
    Session* a = open("a");
    Session* b = open("b", 1);
    t.type("#a");
    server.pause_reading(0, true);
    fill_until_queued(client, a, 10);
    t.out();
    server.close_connection(0, true);
    ASSERT_TRUE(pump_until(client, [&] { return find_session(client, "a") == nullptr; }));
    const std::string out = t.out();
    EXPECT_NE(out.find("#SESSION 'a' DIED."), std::string::npos) << out;
    EXPECT_NE(out.find("#SESSION 'b' ACTIVATED."), std::string::npos) << out;
    EXPECT_EQ(client.active_session, b);
    write_to_mud(client, "still here", b);
    EXPECT_TRUE(server.wait_for_text("still here\r\n", 1));
}

TEST_F(ConnectionTest, ClosingASessionGivesUpItsQueue) {
    Session* a = open("a");
    server.pause_reading(0, true);
    fill_until_queued(client, a, 10);
    t.type("#zap");
    EXPECT_EQ(find_session(client, "a"), nullptr);
    EXPECT_TRUE(a->link.send_queue.empty());
    client.reap_closed_sessions();
}

TEST_F(ConnectionTest, SocketThatCannotBeClosedIsFatal) {
    Session* a = open("a");
    t.out();
    ::close(a->link.socket);  // the session still holds the number
    try {
        process_session_input(client, a);
        ADD_FAILURE() << "no exit";
    } catch (const ProcessExit& e) {
        EXPECT_EQ(e.status, 1);
    }
    EXPECT_EQ(t.platform.err,
              "read error Bad file descriptor\n"
              "ERROR: close in cleanup (9: Bad file descriptor)\n");
}

}  // namespace
}  // namespace quorle::test
