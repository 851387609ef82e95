// A session the player is not looking at, as the player sees it: the notice when its text comes,
// and on switching to it the last screenful of what it received, then how many more lines wait.
// The client's bytes are played into a terminal emulator of the pseudo-terminal's size.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "e2e/pty_harness.h"
#include "e2e/screen_view.h"
#include "support/loopback_server.h"

namespace quorle::test {

namespace {

void open_session(PtyProcess& q, LoopbackServer& server, const std::string& name) {
    const std::size_t from = q.mark();
    q.type("#session " + name + " {" + server.address() + "}\r");
    ASSERT_TRUE(server.wait_for_connections(1));
    ASSERT_TRUE(q.wait_for_output("#Trying to connect..\n\r", from));
}

std::string missed(int n) {
    return "missed line " + std::to_string(n) + " of the room.";
}

}  // namespace

TEST(ActivityEndToEnd, NoticeThenTheLastScreenfulOnSwitching) {
    struct Case {
        const char* name;
        bool split;
        int last_output_row;  // the prompt's row after the switch
        int shown;            // missed lines on the screen
    };
    // 80x24: the plain screen keeps 21 rows for the lines, the split screen's output area
    // (rows 1-20) 17; below them the count line, the activation message and the prompt.
    for (const Case c : {Case{"plain", false, 24, 21}, Case{"split", true, 20, 17}}) {
        SCOPED_TRACE(c.name);
        LoopbackServer mux;
        LoopbackServer chat;
        PtyProcess q;
        ASSERT_TRUE(q.start());
        ASSERT_TRUE(q.wait_for_output(std::string(50, '#') + "\n\r"));
        if (c.split) {
            const std::size_t from = q.mark();
            q.type("#split\r");
            ASSERT_TRUE(q.wait_for_output("#Ok, split screen activated.", from));
        }
        open_session(q, mux, "mux");
        // The answer to its last line tells the test that mux's text has all been read.
        std::size_t from = q.mark();
        q.type("#action {^and more} {ack}\r");
        ASSERT_TRUE(q.wait_for_output("#Ok. {^and more} now", from));
        open_session(q, chat, "chat");

        constexpr int LINES = 40;
        std::string text;
        for (int n = 1; n <= LINES; ++n)
            text += missed(n) + "\r\n";
        from = q.mark();
        mux.send(text);
        ASSERT_TRUE(q.wait_for_output("#ACTIVITY IN SESSION 'mux'.", from));
        // Once only, and none of the text on the screen yet.
        chat.send("chat goes on\r\n");
        ASSERT_TRUE(q.wait_for_output("chat goes on", from));
        mux.send("and more\r\n");
        ASSERT_TRUE(mux.wait_for_text("ack\r\n"));
        chat.send("chat still goes on\r\n");
        ASSERT_TRUE(q.wait_for_output("chat still goes on", from));
        const std::string before = q.output().substr(from);
        EXPECT_EQ(before.find("missed line"), std::string::npos) << before;
        EXPECT_EQ(before.find("#ACTIVITY"), before.rfind("#ACTIVITY")) << before;

        from = q.mark();
        q.type("#mux\r");
        ASSERT_TRUE(q.wait_for_output("#SESSION 'mux' ACTIVATED.", from));
        ASSERT_TRUE(q.wait_for_output("> ", q.output().rfind("ACTIVATED.")));

        const ScreenView v = view_screen(q.output(), 80, 24);
        ASSERT_TRUE(v.ok);
        const int prompt = c.last_output_row;
        EXPECT_EQ(v.row(prompt), ">");
        EXPECT_EQ(v.row(prompt - 1), "#SESSION 'mux' ACTIVATED.");
        // "and more" is the newest of the 41 lines; the ones above it are the newest others.
        const int total = LINES + 1;
        const int more = total - c.shown;
        EXPECT_EQ(v.row(prompt - 2), "#" + std::to_string(more) + " MORE LINES IN THE SCROLLBACK " +
                                         (c.split ? "(#search, PgUp)." : "(#search)."));
        EXPECT_EQ(v.row(prompt - 3), "and more");
        for (int k = 1; k < c.shown; ++k)
            EXPECT_EQ(v.row(prompt - 3 - k), missed(LINES + 1 - k)) << "row " << prompt - 3 - k;
        if (c.split) {
            EXPECT_EQ(v.row(21), std::string(79, '-'));
        }

        // The session is the active one now: its text shows as it comes.
        from = q.mark();
        mux.send("live again\r\n");
        EXPECT_TRUE(q.wait_for_output("live again", from));
        q.send_signal(SIGTERM);
        EXPECT_EQ(q.wait_exit(), 0);
    }
}

}  // namespace quorle::test
