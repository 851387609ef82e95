// The keyboard thread reading keys the platform plays: batches, escape sequences and the end of
// input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

#include "app/keys.h"
#include "base/wake.h"
#include "support/loopback_server.h"
#include "support/test_client.h"

namespace quorle::test {

namespace {

// Plays `input` to the keyboard thread, after which input ends, and waits (bounded) for the
// thread to end.
bool run_keyboard(TestClient& t, std::string_view input) {
    t.platform.type_keys(input);
    auto thread = std::async(std::launch::async, [&t] { keyboard_thread(t.client); });
    return thread.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

}  // namespace

TEST(KeyboardThread, ExtendedKeysReportedAndDropped) {
    TestClient t;
    ASSERT_TRUE(run_keyboard(t, "ab\x1b[2~\x1bOPc"));
    EXPECT_EQ(t.platform.err, "I don't handle extended keys!!!\nI don't handle extended keys!!!\n");
    EXPECT_EQ(t.client.editor.input_line, "abc");
    EXPECT_EQ(t.out(), "abc");
}

TEST(KeyboardThread, LoneEscapeAtEndIsEscapeKey) {
    TestClient t;
    ASSERT_TRUE(run_keyboard(t, "a\x1b"));
    EXPECT_EQ(t.client.editor.input_line, "a^");
    EXPECT_EQ(t.platform.err, "");
}

TEST(KeyboardThread, OverlongSequenceBecomesText) {
    TestClient t;
    std::string digits(100, '1');
    ASSERT_TRUE(run_keyboard(t, "\x1b[" + digits));
    EXPECT_EQ(t.client.editor.input_line, "^[" + digits);
}

TEST(KeyboardThread, LongPasteSplitIntoBatchesKeepsEveryKey) {
    TestClient t;
    // More than one batch of keys; the batch boundary falls among the backspaces.
    ASSERT_TRUE(run_keyboard(t, std::string(2040, 'x') + std::string(100, '\x7f') + "yz"));
    EXPECT_EQ(t.client.editor.input_line, std::string(1940, 'x') + "yz");
}

// The network loop may sleep for seconds: a typed line that opens or closes a session, or makes
// another one active (whose buffers the panes then show), cuts that sleep short; one that only
// talks to the game leaves it alone.
TEST(KeyboardThread, WakesTheNetworkLoopWhenTheSessionsOrTheActiveOneChange) {
    struct Case {
        const char* typed;
        bool wakes;
    };
    for (const Case c : {Case{"look\r", false}, Case{"#a\r", true}, Case{"#zap\r", true}}) {
        SCOPED_TRACE(c.typed);
        LoopbackServer server;
        TestClient t;
        t.type("#session a {" + server.address() + "}");
        t.type("#session b {" + server.address() + "}");
        ASSERT_TRUE(server.wait_for_connections(2));
        ASSERT_TRUE(open_wake_pipe(t.client));
        ASSERT_TRUE(run_keyboard(t, c.typed));
        char byte = 0;
        EXPECT_EQ(::read(t.client.loop.wake_fd, &byte, 1) == 1, c.wakes);
        ::close(t.client.loop.wake_fd);
        ::close(t.client.loop.wake_write_fd);
        t.client.loop.wake_fd = t.client.loop.wake_write_fd = -1;
    }
}

}  // namespace quorle::test
