// The keyboard thread reading keys the platform plays: batches, escape sequences and the end of
// input.
#include <gtest/gtest.h>

#include <future>

#include "app/keys.h"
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

}  // namespace quorle::test
