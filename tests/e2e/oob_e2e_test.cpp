// The status line as a player sees it: a loopback server speaking GMCP, the client under a
// pseudo-terminal, its bytes played into a terminal emulator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/pty_harness.h"
#include "e2e/screen_view.h"
#include "support/loopback_server.h"

namespace quorle::test {
namespace {

// Wraps the text as a telnet subnegotiation: IAC SB, option 201 (GMCP), the text, IAC SE. The text
// goes in unescaped, so it must hold no 0xff byte.
std::string gmcp(const std::string& text) {
    return "\xff\xfa\xc9" + text + "\xff\xf0";
}
// The maximum stays at 100, so `hp` is also the percentage the gauge works from.
std::string vitals(int hp) {
    return gmcp("Char.Vitals {\"hp\":" + std::to_string(hp) + ",\"maxhp\":100}");
}

// Each test starts connected, with 50 hp received and the screen split. At 80x24 the tests expect
// the status on row 20, the divider on 21 and the typed line on 22.
class StatusLineE2e : public ::testing::Test {
  protected:
    PtyProcess q;
    LoopbackServer server;

    void SetUp() override {
        q.set_env("LC_ALL", "C");
        ASSERT_TRUE(q.start());
        ASSERT_TRUE(q.wait_for_output("Thanks to every MUD"));
        ASSERT_TRUE(line("#session x {" + server.address() + "}", "#Trying to connect"));
        ASSERT_TRUE(server.wait_for_connections(1));
        // IAC WILL GMCP with the first value right behind it, not waiting for the client's answer.
        // The Core.Supports.Set awaited next shows that the offer was accepted.
        server.send("\xff\xfb\xc9" + vitals(50));
        ASSERT_TRUE(server.wait_for_text("Core.Supports.Set"));
        ASSERT_TRUE(line("#split", "#Ok, split screen activated."));
    }
    bool line(const std::string& text, const std::string& expected) {
        // Marked before typing, so that older output cannot satisfy the wait. `expected` should be
        // text that the echo of the command does not hold.
        const std::size_t from = q.mark();
        q.type(text + "\r");
        return q.wait_for_output(expected, from);
    }
    // Waits until the status row has been drawn with `text` after `from`.
    bool status_drawn(const std::string& text, std::size_t from) {
        // The reset and erase-to-end-of-line tell a draw of the row from the same text elsewhere,
        // and make `text` the end of what the row shows.
        return q.wait_for_output(text + "\x1b[0m\x1b[K", from);
    }
};

const std::string DIVIDER_80(79, '-');

TEST_F(StatusLineE2e, GaugeAndValuesOnTheirOwnRowAboveTheDivider) {
    ASSERT_TRUE(line("#variable hpnote ok", "#Ok. $hpnote is now set to {ok}."));
    std::size_t from = q.mark();
    q.type(
        "#status {HP <gauge $[Char.Vitals.hp] $[Char.Vitals.maxhp] 10 30 60> "
        "<bold>$[Char.Vitals.hp]/$[Char.Vitals.maxhp]<reset> $hpnote}\r");
    ASSERT_TRUE(status_drawn("50/100\x1b[0m ok", from));

    // Half a typed line, then server text and a new value: neither moves the other.
    from = q.mark();
    // No return is sent, so the letters stay in the input line.
    q.type("abc");
    ASSERT_TRUE(q.wait_for_output("abc", from));
    from = q.mark();
    std::string text;
    for (int i = 1; i <= 25; ++i)
        text += "room line " + std::to_string(i) + "\r\n";
    server.send(text + vitals(20));
    ASSERT_TRUE(q.wait_for_output("room line 25\r\n", from));
    ASSERT_TRUE(status_drawn("20/100\x1b[0m ok", from));

    ScreenView v = view_screen(q.output(), 80, 24);
    ASSERT_TRUE(v.ok);
    // 20 of 100 on a gauge 10 wide fills 2 cells and leaves 8.
    EXPECT_EQ(v.row(20), "HP ##-------- 20/100 ok");
    EXPECT_EQ(v.row(21), DIVIDER_80);
    EXPECT_EQ(v.row(22), "abc");
    EXPECT_EQ(v.row(18), "room line 25");
    EXPECT_EQ(v.row(1), "room line 8");
    EXPECT_EQ(v.cursor_row, 22);
    EXPECT_EQ(v.cursor_col, 4);
    // The gauge is red below 30 percent.
    const std::string& out = q.output();
    EXPECT_NE(out.find("\x1b[0m\x1b[31m##\x1b[0m\x1b[90m--------", from), std::string::npos);

    // A variable the template uses redraws the row too.
    from = q.mark();
    // Ctrl-U first clears the pending "abc", which would otherwise run into the command.
    q.type("\x15#variable hpnote {low!}\r");
    ASSERT_TRUE(status_drawn("20/100\x1b[0m low!", from));
}

TEST_F(StatusLineE2e, FloodIsCoalescedAndTheLastValueShows) {
    std::size_t from = q.mark();
    // The 50 came in during SetUp, before this template existed, so the row must start from a
    // stored value.
    q.type("#status {HP $[Char.Vitals.hp]}\r");
    ASSERT_TRUE(status_drawn("HP 50", from));
    from = q.mark();
    std::string flood;
    for (int i = 1; i <= 5000; ++i)
        flood += vitals(i % 100);
    flood += vitals(77);
    server.send(flood);
    ASSERT_TRUE(status_drawn("HP 77", from));
    // Far fewer draws than values: at most one per 50 ms.
    std::size_t draws = 0;
    const std::string& out = q.output();
    // Each draw is counted by its cursor move to row 20, column 1.
    for (std::size_t p = out.find("\x1b[20;1f", from); p != std::string::npos;
         p = out.find("\x1b[20;1f", p + 1))
        ++draws;
    // At one draw per 50 ms, 200 draws would take 10 s; a draw per value would make 5001.
    EXPECT_LT(draws, 200u);
    ScreenView v = view_screen(q.output(), 80, 24);
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.row(20), "HP 77");
}

TEST_F(StatusLineE2e, ResizeMovesTheRowAndRemovingItGivesTheRowBack) {
    std::size_t from = q.mark();
    q.type("#status {HP $[Char.Vitals.hp]}\r");
    ASSERT_TRUE(status_drawn("HP 50", from));
    from = q.mark();
    q.type("xy");
    ASSERT_TRUE(q.wait_for_output("xy", from));

    std::vector<ScreenResize> resizes;
    from = q.mark();
    // The resize is recorded at the output offset reached before it happens, so the replay, which
    // starts at 80x24, changes size at the same point in the bytes.
    resizes.push_back({from, 100, 30});
    q.resize(100, 30);
    ASSERT_TRUE(q.wait_for_output(std::string(99, '-'), from));
    ASSERT_TRUE(status_drawn("HP 50", from));
    ScreenView v = view_screen(q.output(), 80, 24, resizes);
    ASSERT_TRUE(v.ok);
    // Six more rows move the status, divider and input down by six: 20, 21, 22 become 26, 27, 28.
    EXPECT_EQ(v.row(26), "HP 50");
    EXPECT_EQ(v.row(27), std::string(99, '-'));
    EXPECT_EQ(v.row(28), "xy");
    EXPECT_EQ(v.cursor_row, 28);
    EXPECT_EQ(v.cursor_col, 3);

    from = q.mark();
    q.type("\x15#unstatus\r");
    ASSERT_TRUE(q.wait_for_output("#OK. STATUS LINE REMOVED.", from));
    from = q.mark();
    std::string text;
    // More lines than the 26 rows hold, so the text has to scroll through the row the status had.
    for (int i = 1; i <= 30; ++i)
        text += "after " + std::to_string(i) + "\r\n";
    server.send(text);
    ASSERT_TRUE(q.wait_for_output("after 30\r\n", from));
    // Waits for a cursor save behind the last line, since the text alone may arrive before the
    // bytes that follow it, and the cursor row is checked below.
    ASSERT_TRUE(q.wait_for_output("\x1b[s", q.output().rfind("after 30")));
    v = view_screen(q.output(), 80, 24, resizes);
    ASSERT_TRUE(v.ok);
    // The output area reaches the divider again: the text scrolls within rows 1 to 26.
    EXPECT_EQ(v.row(25), "after 30");
    // Empty because of the final line break; a status row left behind would still show "HP 50"
    // here.
    EXPECT_EQ(v.row(26), "");
    EXPECT_EQ(v.row(27), std::string(99, '-'));
    EXPECT_EQ(v.cursor_row, 28);
}

}  // namespace
}  // namespace quorle::test
