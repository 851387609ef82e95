// The real binary: a multi-line action fires on the game's second line, and #test shows it
// under way in between.
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

namespace quorle::test {
namespace {

using MultiLineEndToEnd = E2eTest;

TEST_F(MultiLineEndToEnd, FiresOnTheLaterLineAndShowsWhatIsUnderWay) {
    LoopbackServer server;
    start();
    open_session(server, "mud", 1);
    ASSERT_TRUE(line("#action {%1 arrives.} within 2 {%2 bows.} {greet %1 %2}",
                     "#Ok. {%1 arrives.} within 2 {%2 bows.} now triggers {greet %1 %2} @ {5}"))
        << q.output();
    std::size_t from = q.mark();
    server.send("Ann arrives.\r\n");
    ASSERT_TRUE(q.wait_for_output("Ann arrives.", from)) << q.output();
    ASSERT_TRUE(line("#test {It rains.}",
                     "#PENDING ACTION {%1 arrives.} within 2 {%2 bows.} %1={Ann} HAS 1 OF 2 "
                     "PARTS, 1 LINE LEFT"))
        << q.output();
    from = q.mark();
    server.send("Bob bows.\r\n");
    ASSERT_TRUE(q.wait_for_output("Bob bows.", from)) << q.output();
    EXPECT_TRUE(server.wait_for_text("greet Ann Bob\r\n")) << server.received();
}

}  // namespace
}  // namespace quorle::test
