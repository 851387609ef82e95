// A pasted line longer than a line holds, on the real binary under a pty: it is never sent cut.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_fixture.h"

namespace quorle::test {

namespace {

class LongLineE2e : public E2eTest {};

}  // namespace

TEST_F(LongLineE2e, PastedLineTooLongIsNotSentAndSaysWhy) {
    LoopbackServer server;
    start();
    open_session(server, "x", 1);
    const std::string think = "think " + std::string(4998, 'x');  // 5004 characters
    const std::size_t from = q.mark();
    // One paste: the long line, then a short one.
    q.type(think + "\rlook\r");
    ASSERT_TRUE(server.wait_for_text("look\r\n"));
    ASSERT_TRUE(
        q.wait_for_output("#LINE NOT SENT: 5004 BYTES, BUT A LINE HOLDS AT MOST 2047.", from));
    EXPECT_EQ(server.received(), "look\r\n");
    // A line that fits is sent whole.
    const std::string fits = "say " + std::string(2043, 'y');
    q.type(fits + "\r");
    EXPECT_TRUE(server.wait_for_text("look\r\n" + fits + "\r\n"));
}

}  // namespace quorle::test
