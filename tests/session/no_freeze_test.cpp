// Nothing a server does holds up the client: a connect to a host that drops it runs in the network
// loop with a deadline, a server that asks without reading gets a bounded, coalesced queue of
// answers, a queue past its bound closes only its session, and running out of descriptors fails
// only the #session that needed one.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "app/startup.h"
#include "session/reconnect.h"
#include "session/relay_fixture.h"
#include "session/transport.h"
#include "support/black_hole.h"
#include "support/sanitized.h"

namespace quorle::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string IAC = "\xff";
const std::string DO_TTYPE = IAC + "\xfd\x18";
const std::string TTYPE_SEND = IAC + "\xfa\x18\x01" + IAC + "\xf0";

std::string ttype_is(const std::string& name) {
    return IAC + "\xfa\x18" + std::string(1, '\0') + name + IAC + "\xf0";
}

class NoFreezeTest : public RelayTest {
  protected:
    void SetUp() override { ASSERT_TRUE(open_wake_pipe(client)); }
    void TearDown() override {
        ::close(client.loop.wake_fd);
        ::close(client.loop.wake_write_fd);
        client.loop.wake_fd = client.loop.wake_write_fd = -1;
    }
    // Runs the network loop until `done` holds; what it shows is collected in `seen`.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            seen += t.out();
            if (done()) return true;
            if (Clock::now() > deadline) return false;
            network_pass(client, 20);
        }
    }
    // The session's socket takes little, so a server that does not read backs it up at once.
    static void small_send_buffer(Session* s) {
        int size = 4096;
        ::setsockopt(s->link.socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    std::string seen;
};

TEST_F(NoFreezeTest, ConnectToAHostThatDropsItGoesOnInTheLoopAndFailsAtTheDeadline) {
    BlackHole hole;
    ASSERT_TRUE(hole.full()) << "the listener still lets connections in";
    client.testing.connect_timeout = 1500ms;
    Session* other = open("other");
    t.type("#snoop other");
    t.out();

    const auto asked = Clock::now();
    t.type("#session {slow} {" + hole.address() + "}");
    const auto command_took = Clock::now() - asked;
    EXPECT_LT(command_took, 1000ms) << "the #session command waited for the connect";
    EXPECT_EQ(t.out(), "#Trying to connect..\n\r");
    Session* slow = find_session(client, "slow");
    ASSERT_NE(slow, nullptr);
    EXPECT_TRUE(is_connecting(*slow));
    EXPECT_EQ(client.active_session, slow);
    t.type("#session slow");
    EXPECT_EQ(t.out(), "slow      " + hole.address() + " (connecting) (active)\n\r> ");
    // Typed text waits for the connection.
    t.type("north");
    EXPECT_GT(queued_output(*slow), 0u);

    // Meanwhile the other session is served both ways.
    server.send("other speaks\r\n");
    ASSERT_TRUE(pump_until([&] { return seen.find("other speaks") != std::string::npos; }));
    t.type("#other hello");
    EXPECT_TRUE(server.wait_for_text("hello\r\n"));
    if (Clock::now() - asked < 1400ms) {
        EXPECT_NE(find_session(client, "slow"), nullptr);
    }

    ASSERT_TRUE(pump_until([&] { return find_session(client, "slow") == nullptr; }, 5s)) << seen;
    EXPECT_GE(Clock::now() - asked, 1500ms);
    EXPECT_NE(seen.find("#SESSION 'slow' NOT OPENED: NO ANSWER FROM " + hole.address() +
                        " WITHIN 1500 MS. NOTHING SENT.\n\r> "),
              std::string::npos)
        << seen;
    EXPECT_EQ(seen.find("DIED"), std::string::npos) << seen;
    // The session current when it was asked for is active again.
    EXPECT_EQ(client.active_session, other);
    EXPECT_EQ(t.platform.err, "");
}

TEST_F(NoFreezeTest, ConnectThatEndsLaterOpensTheSessionAndSendsWhatWasTyped) {
    BlackHole hole;
    ASSERT_TRUE(hole.full());
    t.type("#session {late} {" + hole.address() + "}");
    Session* late = find_session(client, "late");
    ASSERT_NE(late, nullptr);
    ASSERT_TRUE(is_connecting(*late));
    t.type("first line");
    t.type("second line");
    hole.open_up();
    ASSERT_TRUE(pump_until([&] {
        hole.accept_waiting();
        return !is_connecting(*late);
    })) << seen;
    EXPECT_EQ(find_session(client, "late"), late);
    EXPECT_EQ(client.active_session, late);
    EXPECT_EQ(seen.find("NOT OPENED"), std::string::npos) << seen;
    // The client's connection is the last accepted; it gets the typed lines in order.
    ASSERT_TRUE(pump_until([&] { return queued_output(*late) == 0; }));
    const int fd = hole.accept_waiting().back();
    std::string got;
    char buffer[256];
    while (got.size() < 25) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 5000), 0) << got;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, "first line\r\nsecond line\r\n");
    // A connected session reads and sends as any other.
    t.type("#session late");
    EXPECT_EQ(t.out().find("(connecting)"), std::string::npos);
}

// A connect that fails after the command returned names its session and says why; a session
// asked for again with #reconnect can be asked for once more.
TEST_F(NoFreezeTest, DeferredFailuresSayWhyAndKeepWhatCanBeReopened) {
    client.testing.connect_timeout = 300ms;
    struct Case {
        const char* name;
        bool reconnect;  // asked for with #reconnect, else with #session
        bool refuse;     // the listener goes away, else it drops every attempt until the deadline
        std::string shown;  // around the server's address ("host port")
        std::string shown_after;
        std::string error;
    };
    const Case cases[] = {
        {"refused", false, true, "#SESSION 'refused' NOT OPENED: ERROR - CONNECTION TO ",
         " REFUSED. NOTHING SENT.\n\r> ", "connect error Connection refused\n"},
        {"again", true, false, "#SESSION 'again' NOT OPENED: NO ANSWER FROM ",
         " WITHIN 300 MS. NOTHING SENT.\n\r> ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlackHole hole;
        ASSERT_TRUE(hole.full());
        if (c.refuse) client.testing.connect_timeout = 5000ms;
        if (c.reconnect) {
            ClosedSession record;
            record.name = c.name;
            record.address = hole.address();
            record.charset = "UTF-8";
            client.reconnect.closed.push_back(record);
            t.type(std::string("#reconnect ") + c.name);
        } else {
            t.type(std::string("#session {") + c.name + "} {" + hole.address() + "}");
        }
        EXPECT_EQ(t.out(), "#Trying to connect..\n\r");
        ASSERT_NE(find_session(client, c.name), nullptr);
        t.type("secret plan");
        if (c.refuse) hole.close_listener();
        seen.clear();
        ASSERT_TRUE(pump_until([&] { return find_session(client, c.name) == nullptr; })) << seen;
        EXPECT_EQ(seen, c.shown + hole.address() + c.shown_after);
        EXPECT_EQ(t.platform.err, c.error);
        t.platform.err.clear();
        EXPECT_EQ(client.active_session, nullptr);
        const bool kept =
            std::any_of(client.reconnect.closed.begin(), client.reconnect.closed.end(),
                        [&](const ClosedSession& r) { return r.name == c.name; });
        EXPECT_EQ(kept, c.reconnect);
        client.testing.connect_timeout = 300ms;
    }
}

// TLS begins once a connect that ended late has connected: the client's hello goes out.
TEST_F(NoFreezeTest, TlsBeginsOnceALateConnectEnds) {
    BlackHole hole;
    ASSERT_TRUE(hole.full());
    t.type("#session {late} {" + hole.address() + " tls}");
    Session* late = find_session(client, "late");
    ASSERT_NE(late, nullptr);
    ASSERT_TRUE(is_connecting(*late));
    EXPECT_FALSE(is_tls(*late));
    t.type("not in clear");
    hole.open_up();
    ASSERT_TRUE(pump_until([&] {
        hole.accept_waiting();
        return !is_connecting(*late);
    })) << seen;
    EXPECT_TRUE(is_tls(*late));
    EXPECT_TRUE(handshake_under_way(*late));
    const int fd = hole.accept_waiting().back();
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 5000), 0);
    char hello[5] = {};
    ASSERT_EQ(::recv(fd, hello, sizeof hello, 0), 5);
    EXPECT_EQ(hello[0], '\x16') << "no TLS handshake record";
    std::string rest(65536, '\0');
    const ssize_t n = ::recv(fd, rest.data(), rest.size(), MSG_DONTWAIT);
    rest.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_EQ(rest.find("not in clear"), std::string::npos);
}

TEST_F(NoFreezeTest, AutomaticReconnectToAHostThatDropsItDoesNotHoldTheLoop) {
    BlackHole hole;
    ASSERT_TRUE(hole.full());
    client.testing.connect_timeout = 300ms;
    ClosedSession record;
    record.name = "mud";
    record.address = hole.address();
    record.charset = "UTF-8";
    record.reconnect.automatic = true;
    record.reconnect.delay = 1000ms;
    record.pending = true;
    record.due = reconnect_now(client);
    client.reconnect.closed.push_back(record);

    const auto started = Clock::now();
    network_pass(client, 0);
    EXPECT_LT(Clock::now() - started, 1000ms) << "the try waited for the connect";
    Session* mud = find_session(client, "mud");
    ASSERT_NE(mud, nullptr);
    EXPECT_TRUE(is_connecting(*mud));
    ASSERT_TRUE(pump_until([&] { return find_session(client, "mud") == nullptr; }, 5s)) << seen;
    EXPECT_EQ(seen, "#RECONNECT 'mud' TRY 1: NO ANSWER FROM " + hole.address() +
                        " WITHIN 300 MS. NEXT TRY IN 2 S.\n\r> ");
    ASSERT_EQ(client.reconnect.closed.size(), 1u);
    EXPECT_TRUE(client.reconnect.closed.front().pending);
    EXPECT_EQ(client.reconnect.closed.front().reconnect.tries, 1);
    EXPECT_EQ(t.platform.err, "");
}

// A host name the resolver takes its time over is looked up while the client goes on; the
// session waits for it, and then connects, or fails with the reason.
TEST_F(NoFreezeTest, SlowNameLookupHoldsUpNothing) {
    struct Case {
        const char* name;
        std::string host;
        std::chrono::milliseconds lookup_delay;
        std::chrono::milliseconds connect_timeout;
        std::string shown;  // empty: the session opens
    };
    const Case cases[] = {
        {"named", "localhost", 400ms, 5000ms, ""},
        // An empty label: the resolver refuses the name without asking the network.
        {"nowhere", "no..such.host", 300ms, 5000ms,
         "#SESSION 'nowhere' NOT OPENED: ERROR - UNKNOWN HOST no..such.host. NOTHING SENT.\n\r> "},
        {"slowdns", "localhost", 2000ms, 300ms,
         "#SESSION 'slowdns' NOT OPENED: NO ADDRESS FOR HOST localhost WITHIN 300 MS. NOTHING "
         "SENT.\n\r> "},
    };
    int connections = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client.testing.lookup_delay = c.lookup_delay;
        client.testing.connect_timeout = c.connect_timeout;
        const auto asked = Clock::now();
        t.type(std::string("#session {") + c.name + "} {" + c.host + " " +
               std::to_string(server.port()) + "}");
        EXPECT_LT(Clock::now() - asked, c.lookup_delay) << "the command waited for the lookup";
        EXPECT_EQ(t.out(), "#Trying to connect..\n\r");
        Session* s = find_session(client, c.name);
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(is_connecting(*s));
        t.type("typed early");
        seen.clear();
        ASSERT_TRUE(pump_until([&] {
            Session* now = find_session(client, c.name);
            return !now || !is_connecting(*now);
        })) << seen;
        if (c.shown.empty()) {
            ASSERT_EQ(find_session(client, c.name), s);
            ASSERT_TRUE(server.wait_for_connections(++connections));
            EXPECT_TRUE(server.wait_for_text("typed early\r\n", connections - 1));
            EXPECT_EQ(seen, "");
            t.type("#zap");
            t.out();
        } else {
            EXPECT_EQ(find_session(client, c.name), nullptr);
            EXPECT_EQ(seen, c.shown);
        }
    }
}

// ---- a server that does not read ----

// A reading server gets every answer, repeated ones included: coalescing is only for answers
// that would wait.
TEST_F(NoFreezeTest, ServerThatReadsGetsEveryAnswer) {
    Session* a = open("a");
    deliver(a, DO_TTYPE + TTYPE_SEND + TTYPE_SEND + TTYPE_SEND + TTYPE_SEND);
    const std::string expected = IAC + "\xfb\x18" + ttype_is("QUORLE") +
                                 ttype_is(a->link.telnet.terminal.type) +
                                 ttype_is("MTTS " + std::to_string(a->link.telnet.terminal.mtts)) +
                                 ttype_is("MTTS " + std::to_string(a->link.telnet.terminal.mtts));
    EXPECT_EQ(received(expected.size()), expected);
}

// Answers the socket cannot take wait in order, each repeated one once, and the server gets a
// well-formed stream when it reads again.
TEST_F(NoFreezeTest, RepeatedAnswersToAServerThatDoesNotReadAreQueuedOnce) {
    Session* a = open("a");
    small_send_buffer(a);
    deliver(a, DO_TTYPE + TTYPE_SEND + TTYPE_SEND);
    server.pause_reading(0, true);
    // Pieces the client's socket holds whole, so that each is delivered at once.
    std::string flood;
    for (int i = 0; i < 4000; ++i)
        flood += TTYPE_SEND;
    std::size_t most_queued = 0;
    for (int round = 0; round < 200; ++round) {
        deliver(a, flood);
        ASSERT_FALSE(a->closed) << t.out();
        most_queued = std::max(most_queued, queued_output(*a));
    }
    // 800 000 requests (4.8 MB): what waits is one answer and the piece the socket had begun.
    const std::string mtts = ttype_is("MTTS " + std::to_string(a->link.telnet.terminal.mtts));
    EXPECT_GT(most_queued, 0u) << "the socket took everything; nothing was queued";
    EXPECT_LE(most_queued, 2 * mtts.size());
    EXPECT_LE(a->link.answers.bytes, 2 * mtts.size());

    server.pause_reading(0, false);
    ASSERT_TRUE(pump_until([&] { return queued_output(*a) == 0; }));
    const std::size_t total = a->link.bytes_sent;
    std::string got;
    ASSERT_TRUE(server.wait_for([&](const std::string& r) {
        got = r;
        return r.size() >= total;
    }));
    EXPECT_EQ(got.size(), total);
    // Only whole answers, the cycle first.
    const std::string head =
        IAC + "\xfb\x18" + ttype_is("QUORLE") + ttype_is(a->link.telnet.terminal.type);
    ASSERT_EQ(got.substr(0, head.size()), head);
    const std::string rest = got.substr(head.size());
    ASSERT_EQ(rest.size() % mtts.size(), 0u);
    for (std::size_t at = 0; at < rest.size(); at += mtts.size())
        ASSERT_EQ(rest.compare(at, mtts.size(), mtts), 0) << "at " << at;
    // Far fewer answers than requests.
    EXPECT_LT(rest.size() / mtts.size(), 100000u);
}

// Answers that differ each time cannot be coalesced: past their bound the session goes, with
// the reason, and the other sessions stay.
TEST_F(NoFreezeTest, AnswersPastTheirBoundCloseOnlyThatSession) {
    Session* other = open("other");
    Session* a = open("a", 1);
    small_send_buffer(a);
    server.pause_reading(1, true);
    // DO and DONT for TTYPE in turn: WILL, WONT, WILL, ... each differs from the one before.
    std::string flood;
    for (int i = 0; i < 2000; ++i)
        flood += DO_TTYPE + IAC + "\xfe\x18";
    t.out();
    for (int round = 0; round < 200 && !a->closed; ++round)
        deliver(a, flood, 1);
    ASSERT_TRUE(a->closed);
    EXPECT_EQ(t.out(),
              "#SERVER OF SESSION 'a' READS NOTHING: MORE THAN 64 KB OF TELNET ANSWERS WAIT.\n\r"
              "#SESSION 'a' DIED. SESSION 'other' IS ACTIVE NOW.\n\r"
              "#SESSION 'other' ACTIVATED.\n\r> ");
    EXPECT_EQ(client.active_session, other);
    client.reap_closed_sessions();
    t.type("still here");
    EXPECT_TRUE(server.wait_for_text("still here\r\n", 0));
}

// Typed text past the queue's bound does not make the sender wait: the session is closed.
TEST_F(NoFreezeTest, TypedTextPastTheQueueBoundClosesTheSessionAtOnce) {
    Session* a = open("a");
    server.pause_reading(0, true);
    t.out();
    const std::string line(1 << 20, 'x');
    const auto started = Clock::now();
    int lines = 0;
    for (; lines < 64 && !a->closed; ++lines)
        write_to_mud(client, line, a);
    EXPECT_LT(Clock::now() - started, 5s);
    ASSERT_TRUE(a->closed);
    EXPECT_GT(lines, 16);
    EXPECT_EQ(t.out(),
              "#SERVER OF SESSION 'a' READS NOTHING: MORE THAN 16 MB WAIT TO BE SENT.\n\r"
              "#SESSION 'a' DIED.\n\r"
              "#THERE'S NO ACTIVE SESSION NOW.\n\r> ");
    EXPECT_EQ(client.active_session, nullptr);
    server.pause_reading(0, false);
}

// ---- descriptors ----

// Runs `body` in a child process whose descriptor limit is what it has open now, so that no
// new descriptor can be had. The child's exit status is the number of failed checks.
int run_without_descriptors(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The lowest free number: every one below it is in use.
        const int lowest = ::dup(0);
        ::close(lowest);
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(lowest);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST_F(NoFreezeTest, WithoutDescriptorsTheSessionFailsAndTheClientGoesOn) {
    // UBSan's type checks read the process's memory map, which takes a descriptor.
    if (SANITIZED_BUILD) GTEST_SKIP() << "the sanitizers' own checks need free descriptors";
    Session* a = open("a");
    t.out();
    const int failures = run_without_descriptors([&] {
        int failed = 0;
        auto check = [&](bool ok, const char* what) {
            if (!ok) {
                ::fprintf(stderr, "failed: %s\n", what);
                ++failed;
            }
        };
        try {
            t.type("#session {b} {" + server.address() + "}");
        } catch (const ProcessExit&) {
            check(false, "the client exited");
            return failed;
        }
        const std::string out = t.out();
        check(out == "#ERROR - NO SOCKET: TOO MANY OPEN FILES.\n\r> ", out.c_str());
        check(find_session(client, "b") == nullptr, "a session was made");
        check(client.active_session == a, "the active session changed");
        // The session that was open goes on.
        write_to_mud(client, "still here", a);
        check(!a->closed, "the open session closed");
        return failed;
    });
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(server.wait_for_text("still here\r\n"));
}

}  // namespace
}  // namespace quorle::test
