/*
 * Types one hundred #session commands in a single call, as a paste would, and expects the loopback
 * server to see all hundred connections within ten seconds.
 */
#include <gtest/gtest.h>
#include "e2e/pty_harness.h"
#include "support/loopback_server.h"
namespace quorle::test {
TEST(ZzScratch, HundredInOnePaste) {
    LoopbackServer server;
    PtyProcess q;
    ASSERT_TRUE(q.start());
    ASSERT_TRUE(q.wait_for_output("Thanks to every MUD"));
    std::string opens;
    for (int i = 0; i < 100; ++i)
        opens += "#session {s" + std::to_string(i) + "} {" + server.address() + "}\n";
    q.type(opens);
    ASSERT_TRUE(server.wait_for_connections(100, std::chrono::seconds(10))) << q.output().substr(q.output().size() - 800);
}
}
