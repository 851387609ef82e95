// What the keyboard thread does with a batch: edit, history step, echo, run the line.
#include <gtest/gtest.h>

#include "app/editor.h"
#include "app/keys.h"
#include "base/limits.h"
#include "session/session_record.h"
#include "support/loopback_server.h"
#include "support/test_client.h"

namespace quorle::test {

namespace {

// A client with one session on a loopback server, ready to type into.
struct Connected {
    LoopbackServer server;
    TestClient t;

    Connected() {
        t.type("#session x {" + server.address() + "}");
        EXPECT_TRUE(server.wait_for_connections(1));
        t.out();
    }
    Session& session() { return *t.client.active_session; }
    void keys(std::string_view batch) { handle_key_batch(t.client, batch); }
};

}  // namespace

TEST(KeyBatch, PlainModeEchoesOnlyTheLineEnd) {
    Connected c;
    c.keys("look\r");
    EXPECT_EQ(c.t.out(), "look\n\r");
    EXPECT_TRUE(c.server.wait_for_text("look\r\n"));
    EXPECT_EQ(c.t.client.editor.previous_line, "look");
    EXPECT_EQ(c.session().history[0], "look");
    EXPECT_EQ(c.t.client.editor.input_line, "");
}

TEST(KeyBatch, SplitModeEchoesLineAboveAndClearsInputRow) {
    Connected c;
    c.t.client.screen.split_active = 1;
    c.t.client.screen.split_row = 21;
    c.t.client.screen.input_row = 22;
    c.t.client.screen.input_col = 1;
    c.keys("look\r");
    EXPECT_EQ(c.t.out(), "look\x1b[ulook\n\r\x1b[s\x1b[22;1f\x1b[22;1f\x1b[K");
    EXPECT_TRUE(c.server.wait_for_text("look\r\n"));
}

TEST(KeyBatch, CorrectedLineReachesServer) {
    Connected c;
    c.keys("lookk\x7f around\r");
    EXPECT_TRUE(c.server.wait_for_text("look around\r\n"));
    EXPECT_EQ(c.server.received().find("lookk"), std::string::npos);
}

TEST(KeyBatch, PastedLinesAllRunInOrder) {
    Connected c;
    c.keys("one\ntwo\r\nthree\nfour");
    EXPECT_TRUE(c.server.wait_for_text("three\r\n"));
    std::string got = c.server.received();
    EXPECT_LT(got.find("one"), got.find("two"));
    EXPECT_LT(got.find("two"), got.find("three"));
    EXPECT_EQ(c.t.client.editor.input_line, "four");
    EXPECT_EQ(c.session().history[0], "three");
    EXPECT_EQ(c.session().history[1], "two");
    EXPECT_EQ(c.session().history[2], "one");
}

TEST(KeyBatch, FoundHistoryEntryStillEndsPaste) {
    Connected c;
    c.keys("one\n\x10two\n");
    EXPECT_TRUE(c.server.wait_for_text("one\r\n"));
    EXPECT_EQ(c.t.client.editor.input_line, "one");
    EXPECT_EQ(c.t.client.editor.history_index, 0);
    c.keys("\r");
    EXPECT_EQ(c.t.client.editor.history_index, -1);
    EXPECT_TRUE(
        c.server.wait_for([](const std::string& s) { return s.find("one") != s.rfind("one"); }));
    EXPECT_EQ(c.server.received().find("two"), std::string::npos);
}

TEST(KeyBatch, SameLineTwiceRecordedOnce) {
    Connected c;
    c.keys("look\rlook\r");
    EXPECT_EQ(c.session().history[0], "look");
    EXPECT_EQ(c.session().history[1], "");
}

TEST(KeyBatch, BangBangRecallsEachTime) {
    Connected c;
    c.keys("look\r!!\r!!\r");
    EXPECT_EQ(c.session().history[0], "look");
    EXPECT_EQ(c.session().history[2], "look");
    EXPECT_TRUE(c.server.wait_for([](const std::string& s) {
        std::size_t n = 0;
        for (std::size_t p = s.find("look"); p != std::string::npos; p = s.find("look", p + 1))
            ++n;
        return n == 3;
    }));
    EXPECT_EQ(c.server.received().find('!'), std::string::npos);
}

TEST(KeyBatch, HistoryCommandListsItself) {
    Connected c;
    c.keys("look\r#history\r");
    EXPECT_EQ(c.t.out(), "look\n\r#history\n\r 1 look \n\r 0 #history \n\r> ");
}

TEST(KeyBatch, PasswordIsNotEchoedRecordedOrRemembered) {
    Connected c;
    c.keys("look\r");
    c.t.out();
    c.t.client.switches.input_echo = 0;
    c.keys("secret\r");
    EXPECT_EQ(c.t.out(), "");
    EXPECT_TRUE(c.server.wait_for_text("secret\r\n"));
    EXPECT_EQ(c.t.client.editor.previous_line, "look");
    EXPECT_EQ(c.session().history[0], "look");
    EXPECT_EQ(c.session().history[1], "");
    // The parser switches echo back on for the next line of the active session.
    EXPECT_EQ(c.t.client.switches.input_echo, 1);
    c.keys("\x04");
    EXPECT_EQ(c.t.client.editor.input_line, "look");
}

TEST(KeyBatch, WithoutSessionNothingIsRecorded) {
    TestClient t;
    handle_key_batch(t.client, "!!\r");
    EXPECT_EQ(t.client.editor.previous_line, "!!");
    EXPECT_EQ(t.out().substr(0, 4), "!!\n\r");
}

// A line longer than the editor holds is never sent cut: it is sent whole when it fits, else
// not at all, with the reason. Keys come in batches as the keyboard thread reads them.
TEST(KeyBatch, LongLineIsSentWholeOrNotAtAll) {
    struct Case {
        const char* name;
        std::string keys;
        std::string sent;   // what reaches the server before "mark"
        std::string shown;  // a message, if any
    };
    const std::string think = "think " + std::string(4998, 'x');  // 5004 characters
    const std::string fits = "say " + std::string(MAX_TEXT - 4, 'y');
    const Case cases[] = {
        {"fits", fits + "\r", fits + "\r\n", ""},
        {"pasted", think + "\rlook\r", "look\r\n",
         "#LINE NOT SENT: 5004 BYTES, BUT A LINE HOLDS AT MOST 2047.\n\r> "},
        {"one over", fits + "z\r", "",
         "#LINE NOT SENT: 2048 BYTES, BUT A LINE HOLDS AT MOST 2047."},
        // Emptied with Ctrl-U, the line starts afresh.
        {"emptied", think + "\x15look\r", "look\r\n", ""},
        // A yanked text that does not fit counts as lost too.
        {"yanked", fits + "\x17" + "abcd\x19\r", "", "#LINE NOT SENT: 2051 BYTES"},
    };
    Connected c;
    std::string expected;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (std::size_t at = 0; at < k.keys.size(); at += KEY_BATCH_SIZE)
            c.keys(std::string_view(k.keys).substr(at, KEY_BATCH_SIZE));
        const std::string shown = c.t.out();
        if (k.shown.empty())
            EXPECT_EQ(shown.find("#LINE NOT SENT"), std::string::npos);
        else
            EXPECT_NE(shown.find(k.shown), std::string::npos) << shown.substr(shown.size() - 80);
        c.keys("mark\r");
        expected += k.sent + "mark\r\n";
        ASSERT_TRUE(c.server.wait_for_text(expected));
        EXPECT_EQ(c.server.received(), expected);
        EXPECT_EQ(c.t.client.editor.input_line, "");
    }
    // A refused line is not recorded either.
    EXPECT_EQ(c.t.client.editor.previous_line, "mark");
    for (const std::string& entry : c.session().history) {
        EXPECT_NE(entry.rfind("think", 0), 0u);
        EXPECT_TRUE(entry.empty() || entry.back() != 'z');
    }
}

}  // namespace quorle::test
