// Triggers seen from the outside: server text arrives on a real socket, passes the incoming
// pipeline, and what the screen shows and the server receives is checked byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "session/pipeline.h"
#include "triggers/lists.h"
#include "triggers/session_fixture.h"

namespace quorle {
namespace {

using test::SessionFixture;

struct TriggerPipeline : ::testing::Test, SessionFixture {
    Session* s = nullptr;
    void SetUp() override {
        s = add_session("mud");
        tc.client.switches.message_flags.fill(0);
    }
    // Sends server text (shorter than one block) and runs the pipeline once on it.
    void deliver(const std::string& text) {
        server.send(text);
        ASSERT_TRUE(test::wait_readable(s->link.socket));
        ASSERT_EQ(process_session_input(tc.client, s), 0);
    }
};

TEST_F(TriggerPipeline, ServerLineFiresActionThatAnswersTheServer) {
    tc.type("#action {%1 tells you '%2'} {tell %1 you said %2}");
    deliver("Bob tells you 'hi there'\r\n");
    EXPECT_EQ(tc.out(), "Bob tells you 'hi there'\r\n");
    EXPECT_TRUE(server.wait_for_text("tell Bob you said hi there\r\n"));
}

TEST_F(TriggerPipeline, GagSubstituteAndHighlightOnScreen) {
    tc.type("#gag {spam}");
    tc.type("#substitute {%1 shouts %2} {%1: %2}");
    tc.type("#highlight {light red,bold} {dragon}");
    deliver("buy spam now\r\nAnn shouts run\r\na dragon lands\r\n> ");
    EXPECT_EQ(tc.out(), "Ann: run\r\na \x1b[;31;1;1mdragon\x1b[m lands\r\n> ");
}

TEST_F(TriggerPipeline, AntisubstituteProtectsFromGag) {
    tc.type("#gag {spam}");
    tc.type("#antisubstitute {Ann}");
    deliver("Ann likes spam\r\nBob likes spam\r\n");
    EXPECT_EQ(tc.out(), "Ann likes spam\r\n");
}

}  // namespace
}  // namespace quorle
