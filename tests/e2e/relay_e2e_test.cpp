// The real binary as a relay: sessions opened from the keyboard to loopback servers, server text
// on the screen, typed text on the wire, and sessions ending from the server's side.
#include <gtest/gtest.h>
#include <signal.h>

#include "e2e/pty_harness.h"
#include "support/loopback_server.h"

namespace quorle::test {

namespace {

void start_client(PtyProcess& q) {
    ASSERT_TRUE(q.start());
    ASSERT_TRUE(q.wait_for_output(std::string(50, '#') + "\n\r"));
}

void open_session(PtyProcess& q, LoopbackServer& server, const std::string& name, int connections) {
    const std::size_t mark = q.mark();
    q.type("#session " + name + " {" + server.address() + "}\r");
    ASSERT_TRUE(server.wait_for_connections(connections));
    ASSERT_TRUE(q.wait_for_output("#Trying to connect..\n\r", mark));
}

void quit(PtyProcess& q) {
    q.send_signal(SIGTERM);
    EXPECT_EQ(q.wait_exit(), 0);
    EXPECT_TRUE(q.terminal_restored());
}

}  // namespace

TEST(RelayEndToEnd, TextBothWaysThenServerCloses) {
    LoopbackServer server;
    PtyProcess q;
    start_client(q);
    open_session(q, server, "x", 1);

    std::size_t mark = q.mark();
    server.send("Welcome to the test game!\r\nBy what name? ");
    EXPECT_TRUE(q.wait_for_output("Welcome to the test game!\r\nBy what name? ", mark));

    q.type("say hello\r");
    EXPECT_TRUE(server.wait_for_text("say hello\r\n"));
    EXPECT_EQ(server.received(), "say hello\r\n");

    mark = q.mark();
    server.close_connection();
    EXPECT_TRUE(
        q.wait_for_output("#SESSION 'x' DIED.\n\r#THERE'S NO ACTIVE SESSION NOW.\n\r> ", mark));
    EXPECT_TRUE(q.running());
    quit(q);
}

TEST(RelayEndToEnd, TwoSessionsSwitchAndSurviveEachOther) {
    LoopbackServer server;
    PtyProcess q;
    start_client(q);
    open_session(q, server, "x", 1);
    open_session(q, server, "y", 2);  // newest and active

    // An inactive session's text is not shown; the active one's is.
    std::size_t mark = q.mark();
    server.send("only for x\r\n", 0);
    server.send("for y\r\n", 1);
    EXPECT_TRUE(q.wait_for_output("for y\r\n", mark));
    EXPECT_EQ(q.output().find("only for x", mark), std::string::npos);

    q.type("#x look\r");
    EXPECT_TRUE(server.wait_for_text("look\r\n", 0));
    q.type("#x\r");
    EXPECT_TRUE(q.wait_for_output("#SESSION 'x' ACTIVATED.\n\r", mark));
    q.type("north\r");
    EXPECT_TRUE(server.wait_for_text("north\r\n", 0));
    EXPECT_EQ(server.received(1), "");

    // The active session's server goes away; the other session takes over.
    q.type("#y\r");
    EXPECT_TRUE(q.wait_for_output("#SESSION 'y' ACTIVATED.\n\r", mark));
    mark = q.mark();
    server.close_connection(1);
    EXPECT_TRUE(q.wait_for_output(
        "#SESSION 'y' DIED. SESSION 'x' IS ACTIVE NOW.\n\r#SESSION 'x' ACTIVATED.\n\r> ", mark));
    q.type("south\r");
    EXPECT_TRUE(server.wait_for_text("south\r\n", 0));
    quit(q);
}

}  // namespace quorle::test
