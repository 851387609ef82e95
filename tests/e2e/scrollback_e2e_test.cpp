// Paging the split screen back through the scrollback under a real pseudo-terminal, while the
// server goes on sending, read back through a terminal emulator.
#include <gtest/gtest.h>

#include <string>

#include "e2e/pty_harness.h"
#include "e2e/screen_view.h"
#include "support/loopback_server.h"

namespace quorle::test {
namespace {

// One column short of the 80 the screen is replayed at.
const std::string DIVIDER(79, '-');
const std::string PAGE_UP = "\x1b[5~";
const std::string END = "\x1b[F";

// The bar is padded to the divider's 79 columns: for 18 the text takes 33, leaving 46 dashes. Text
// longer than 79 would wrap the unsigned subtraction.
std::string below(int n) {
    std::string text = "--- " + std::to_string(n) + " lines below (End returns) ";
    return text + std::string(79 - text.size(), '-');
}

std::string numbered(const std::string& word, int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i)
        text += word + " " + std::to_string(i) + "\r\n";
    return text;
}

TEST(ScrollbackEndToEnd, PagingHoldsTheViewWhileTheServerSendsThenReturns) {
    LoopbackServer server;
    PtyProcess q;
    q.set_env("LC_ALL", "C");
    ASSERT_TRUE(q.start());
    ASSERT_TRUE(q.wait_for_output("Thanks to every MUD"));
    std::size_t from = q.mark();
    q.type("#session x {" + server.address() + "}\r");
    ASSERT_TRUE(server.wait_for_connections(1));
    ASSERT_TRUE(q.wait_for_output("#Trying to connect", from));
    from = q.mark();
    q.type("#split\r");
    ASSERT_TRUE(q.wait_for_output("\x1b[u> \x1b[s", from));

    from = q.mark();
    server.send(numbered("line", 0, 60));
    // All 60 lines must be in before Page Up, or the count below would vary. The page then shows
    // 22 to 41, leaving 42 to 59, which is 18 lines.
    ASSERT_TRUE(q.wait_for_output("line 59\r\n", from));

    from = q.mark();
    q.type(PAGE_UP);
    ASSERT_TRUE(q.wait_for_output(below(18), from));
    // The server keeps sending in pieces while the view stays.
    for (int burst = 0; burst < 4; ++burst) {
        // Marked before sending, so a quick redraw of the bar is not missed.
        from = q.mark();
        server.send(numbered("live", burst * 5, burst * 5 + 5));
        ASSERT_TRUE(q.wait_for_output(below(18 + 5 * (burst + 1)), from));
    }
    from = q.mark();
    q.type("abc");
    ASSERT_TRUE(q.wait_for_output("abc", from));

    ScreenView v = view_screen(q.output(), 80, 24);
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.row(1), "line 22");
    EXPECT_EQ(v.row(20), "line 41");
    EXPECT_EQ(v.row(21), below(38));
    EXPECT_EQ(v.row(22), "abc");
    EXPECT_EQ(v.cursor_row, 22);
    EXPECT_EQ(v.cursor_col, 4);
    // The 20 live lines only raise the count, from 18 to 38.
    EXPECT_EQ(v.find("live"), 0);

    from = q.mark();
    q.type(END);
    // The bar with the count never holds 79 dashes in a row, so only the plain divider matches.
    ASSERT_TRUE(q.wait_for_output(DIVIDER, from));
    from = q.mark();
    server.send("final\r\n");
    ASSERT_TRUE(q.wait_for_output("final\r\n", from));
    // Waits for the cursor save that follows the text, so the replay does not stop right at
    // "final".
    ASSERT_TRUE(q.wait_for_output("\x1b[s", q.output().rfind("final")));

    v = view_screen(q.output(), 80, 24);
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.row(21), DIVIDER);
    // The line break after "final" leaves the last scrolling row blank.
    EXPECT_EQ(v.row(20), "");
    EXPECT_EQ(v.row(19), "final");
    EXPECT_EQ(v.row(18), "live 19");
    EXPECT_EQ(v.row(1), "live 2");
    EXPECT_EQ(v.row(22), "abc");
    EXPECT_EQ(v.cursor_row, 22);
    EXPECT_EQ(v.cursor_col, 4);

    q.type("d\r");
    // The "abc" typed while paged back is still in the input line.
    EXPECT_TRUE(server.wait_for_text("abcd\r\n"));
}

}  // namespace
}  // namespace quorle::test
