// Base fixture for the end-to-end tests that drive one client `q` from the keyboard: start it,
// type a line and wait for its answer, open a session on a loopback server.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "e2e/pty_harness.h"
#include "support/loopback_server.h"
#include "support/sanitized.h"

namespace quorle::test {

class E2eTest : public ::testing::Test {
  protected:
    // Starts the client and waits for its banner.
    void start(const std::vector<std::string>& arguments = {}) {
        ASSERT_TRUE(q.start(arguments));
        ASSERT_TRUE(q.wait_for_output("Thanks to every MUD"));
    }
    // Types one line and waits for `expected` in what follows.
    bool line(const std::string& text, const std::string& expected) {
        const std::size_t from = q.mark();
        q.type(text + "\n");
        return q.wait_for_output(expected, from);
    }
    // Opens session `name` on `server`, which then holds `count` connections.
    void open_session(LoopbackServer& server, const std::string& name, int count) {
        const std::size_t from = q.mark();
        q.type("#session {" + name + "} {" + server.address() + "}\n");
        ASSERT_TRUE(server.wait_for_connections(count));
        ASSERT_TRUE(q.wait_for_output("#Trying to connect", from));
    }

    PtyProcess q;
};

}  // namespace quorle::test
