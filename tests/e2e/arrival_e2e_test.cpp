// Where arriving text lands on the player's screen: the output of an action next to the line
// that fired it, and a typed line that #redraw keeps apart from server text and messages. The
// client's bytes are played into a terminal emulator of the pseudo-terminal's size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/pty_harness.h"
#include "e2e/screen_view.h"
#include "support/loopback_server.h"

namespace quorle::test {

namespace {

void start(PtyProcess& q) {
    q.set_size(80, 24);
    q.set_env("LC_ALL", "C");
    ASSERT_TRUE(q.start());
    ASSERT_TRUE(q.wait_for_output("Thanks to every MUD"));
}

// Types a command line and waits for `answer` after it.
void command(PtyProcess& q, const std::string& line, const std::string& answer) {
    const std::size_t from = q.mark();
    q.type(line + "\r");
    ASSERT_TRUE(q.wait_for_output(answer, from)) << line;
}

void connect(PtyProcess& q, LoopbackServer& server) {
    const std::size_t from = q.mark();
    q.type("#session x {" + server.address() + "}\r");
    ASSERT_TRUE(server.wait_for_connections(1));
    ASSERT_TRUE(q.wait_for_output("#Trying to connect", from));
}

// The first row (from 1) that reads exactly `text`, or 0.
int row_reading(const ScreenView& v, const std::string& text) {
    for (std::size_t i = 0; i < v.rows.size(); ++i)
        if (v.rows[i] == text) return static_cast<int>(i) + 1;
    return 0;
}

}  // namespace

// Two firing lines among other lines, in one send: each action's message is on the row directly
// above the line that fired it, in plain and in split mode.
TEST(ActionOrderEndToEnd, ActionOutputSitsDirectlyAboveItsLine) {
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "plain");
        LoopbackServer server;
        PtyProcess q;
        start(q);
        connect(q, server);
        if (split) command(q, "#split", "#Ok, split screen activated.");
        command(q, "#action {A fires} {#showme ACTION-A}", "#Ok.");
        command(q, "#action {B fires} {#showme ACTION-B}", "#Ok.");

        const std::size_t from = q.mark();
        server.send("room\r\nA fires here\r\nexits\r\nB fires too\r\nafter\r\n");
        ASSERT_TRUE(q.wait_for_output("after\r\n", from));
        if (split) {
            ASSERT_TRUE(q.wait_for_output("after\r\n\x1b[s", from));
        }

        const ScreenView v = view_screen(q.output(), 80, 24);
        ASSERT_TRUE(v.ok);
        const int room = row_reading(v, "room");
        ASSERT_GT(room, 0) << q.output();
        const std::vector<std::string> expected = {
            "room", "ACTION-A", "A fires here", "exits", "ACTION-B", "B fires too", "after"};
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(v.row(room + static_cast<int>(i)), expected[i]);
    }
}

// With #redraw on and a half-typed line, server lines and client messages keep rows of their
// own, and the typed line stands whole on the last row with the cursor after it: a short line,
// and one that wraps onto a second row.
TEST(RedrawEndToEnd, TypedLineNeverSharesARowWithArrivingText) {
    struct Case {
        const char* name;
        std::string typed;
    };
    std::string long_line;
    for (int i = 0; long_line.size() < 100; ++i)
        long_line += "word" + std::to_string(i) + " ";
    long_line.resize(100);
    const Case cases[] = {{"short", "say with redraw"}, {"wrapped", long_line}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        PtyProcess q;
        start(q);
        connect(q, server);
        command(q, "#redraw", "#Ok. I now redraw input line when text arrives.");
        command(q, "#action {^ping %1} {#showme PONG %1}", "#Ok.");
        std::size_t from = q.mark();
        q.type(c.typed);
        ASSERT_TRUE(q.wait_for_output(c.typed, from));

        for (int i = 1; i <= 30; ++i) {
            from = q.mark();
            const std::string gossip = "[gossip] Rincewind: line " + std::to_string(i);
            if (i % 5 == 0) {
                server.send("ping " + std::to_string(i) + "\r\n" + gossip + "\r\n");
                ASSERT_TRUE(q.wait_for_output("PONG " + std::to_string(i), from));
            } else {
                server.send(gossip + "\r\n");
            }
            ASSERT_TRUE(q.wait_for_output(gossip + "\r\n", from));
            ASSERT_TRUE(q.wait_for_output(c.typed, q.output().rfind(gossip)));
        }

        const ScreenView v = view_screen(q.output(), 80, 24);
        ASSERT_TRUE(v.ok);
        const bool wraps = c.typed.size() > 80;
        const int first_typed_row = wraps ? 23 : 24;
        if (wraps) {
            EXPECT_EQ(v.row(23), c.typed.substr(0, 80));
            EXPECT_EQ(v.row(24), c.typed.substr(80));
        } else {
            EXPECT_EQ(v.row(24), c.typed);
        }
        EXPECT_EQ(v.cursor_row, 24);
        EXPECT_EQ(v.cursor_col, static_cast<int>(c.typed.size() % 80) + 1);
        // Every row above the typed line holds one whole server line or message, or the ping.
        EXPECT_EQ(v.row(first_typed_row - 1), "[gossip] Rincewind: line 30");
        for (int row = 1; row < first_typed_row; ++row) {
            const std::string text = v.row(row);
            SCOPED_TRACE("row " + std::to_string(row) + ": " + text);
            if (text.rfind("[gossip]", 0) == 0) {
                EXPECT_EQ(text, "[gossip] Rincewind: line " + text.substr(25));
                EXPECT_EQ(text.find_first_not_of("0123456789", 25), std::string::npos);
            } else {
                EXPECT_TRUE(text.rfind("PONG ", 0) == 0 || text.rfind("ping ", 0) == 0);
                EXPECT_EQ(text.find("say"), std::string::npos);
                EXPECT_EQ(text.find("word"), std::string::npos);
            }
        }
    }
}

}  // namespace quorle::test
