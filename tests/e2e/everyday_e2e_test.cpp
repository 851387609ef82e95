// The real binary: its help file found from any folder, and a Latin-1 game shown in UTF-8.
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

namespace quorle::test {
namespace {

using EverydayEndToEnd = E2eTest;

// The client runs in an empty folder with an empty HOME: build/quorle finds the source tree's
// help file one folder up from itself.
TEST_F(EverydayEndToEnd, HelpIsFoundBesideTheProgramFromAnyFolder) {
    start();
    ASSERT_TRUE(line("#help charset", "#charset default name")) << q.output();
    EXPECT_EQ(q.output().find("not found - no help available"), std::string::npos);
}

TEST_F(EverydayEndToEnd, Latin1GameIsShownInUtf8AndTypingGoesBackInLatin1) {
    LoopbackServer server;
    start();
    open_session(server, "old", 1);
    ASSERT_TRUE(line("#charset latin1", "USES CHARSET latin1"));
    const std::size_t from = q.mark();
    server.send("Un caf\xE9 cr\xE8me.\r\n");
    ASSERT_TRUE(q.wait_for_output("Un caf\u00e9 cr\u00e8me.", from)) << q.output();
    q.type("order cr\u00e8me br\u00fbl\u00e9e\r");
    EXPECT_TRUE(
        server.wait_for_text("order cr\xE8me br\xFBl\xE9"
                             "e\r\n"))
        << server.received();
}

}  // namespace
}  // namespace quorle::test
