// Paging the split screen's output area through the scrollback, read back through a terminal
// emulator (pyte) from the bytes the client wrote. Server text comes from a loopback server.
#include "scrollback/paging.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/editor.h"
#include "app/keys.h"
#include "app/layout.h"
#include "base/screen.h"
#include "e2e/screen_view.h"
#include "session/relay_fixture.h"

namespace quorle::test {
namespace {

const std::string DIVIDER(79, '-');

class PagingTest : public RelayTest {
  protected:
    Session* a = nullptr;
    std::string screen;  // every byte written so far

    void SetUp() override {
        a = open("a");
        t.type("#split");
        std::string text;
        for (int i = 0; i < 60; ++i)
            text += "line " + std::to_string(i) + "\r\n";
        deliver(a, text);
    }
    void keys(std::string_view batch) { handle_key_batch(client, batch); }
    void key(unsigned char code) { keys(extended_key(code)); }
    ScreenView view() {
        screen += t.out();
        return view_screen(screen, 80, 24);
    }
    // A typed line and its answer, then enough lines to scroll both off the output area.
    void fight_and_scroll() {
        keys("kill orc\r");
        deliver(a, "The orc dies.\r\n");
        for (int i = 0; i < 30; ++i)
            deliver(a, "filler " + std::to_string(i) + "\r\n");
    }
    static std::string below(int n) {
        std::string text = "--- " + std::to_string(n) + " lines below (End returns) ";
        return text + std::string(79 - text.size(), '-');
    }
};

TEST_F(PagingTest, PagesBackWhileTheServerSendsAndReturnsToLive) {
    ScreenView v = view();
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.row(19), "line 59");
    EXPECT_EQ(v.row(1), "line 41");

    // A page back: the line on the top row is now on the bottom one.
    key(xkey::PAGE_UP);
    v = view();
    EXPECT_EQ(v.row(20), "line 41");
    EXPECT_EQ(v.row(1), "line 22");
    EXPECT_EQ(v.row(21), below(18));
    EXPECT_EQ(v.cursor_row, 22);

    // New text waits below; typing goes on on the input row.
    deliver(a, "new 0\r\nnew 1\r\n");
    keys("ab");
    v = view();
    EXPECT_EQ(v.row(20), "line 41");
    EXPECT_EQ(v.row(1), "line 22");
    EXPECT_EQ(v.row(21), below(20));
    EXPECT_EQ(v.row(22), "ab");
    EXPECT_EQ(v.cursor_row, 22);
    EXPECT_EQ(v.cursor_col, 3);

    key(xkey::SHIFT_DOWN);
    v = view();
    EXPECT_EQ(v.row(20), "line 42");
    key(xkey::SHIFT_UP);
    key(xkey::SHIFT_UP);
    v = view();
    EXPECT_EQ(v.row(20), "line 40");
    EXPECT_EQ(v.row(1), "line 21");
    key(xkey::PAGE_DOWN);
    v = view();
    EXPECT_EQ(v.row(20), "line 59");
    EXPECT_EQ(v.row(21), below(2));

    // End: the live view, and output goes on below its last line.
    key(xkey::END);
    deliver(a, "after\r\n");
    v = view();
    EXPECT_EQ(v.row(21), DIVIDER);
    EXPECT_EQ(v.row(17), "new 0");
    EXPECT_EQ(v.row(18), "new 1");
    EXPECT_EQ(v.row(19), "after");
    EXPECT_EQ(v.row(20), "");
    EXPECT_EQ(v.row(22), "ab");
    EXPECT_EQ(v.cursor_row, 22);
    EXPECT_EQ(v.cursor_col, 3);

    // PgDn to the end is live again too.
    key(xkey::PAGE_UP);
    key(xkey::PAGE_DOWN);
    deliver(a, "more\r\n");
    v = view();
    EXPECT_EQ(v.row(21), DIVIDER);
    EXPECT_EQ(v.row(19), "more");
}

TEST_F(PagingTest, EnterOnAnEmptyLineReturnsAndSendsNothing) {
    key(xkey::PAGE_UP);
    keys("\r");
    deliver(a, "after\r\n");
    ScreenView v = view();
    EXPECT_EQ(v.row(21), DIVIDER);
    EXPECT_EQ(v.row(19), "after");
    // A line typed while paged is run and waits below like other output.
    key(xkey::PAGE_UP);
    keys("look\r");
    ASSERT_TRUE(server.wait_for_text("look\r\n"));
    v = view();
    EXPECT_EQ(v.row(21), below(19));
    EXPECT_EQ(server.received(), "look\r\n");
}

TEST_F(PagingTest, JumpsToTypedLinesAndSearchMatches) {
    fight_and_scroll();
    t.type("#search {line 3%1}");
    t.out();

    key(xkey::CTRL_UP);
    ScreenView v = view();
    EXPECT_EQ(v.row(1), "kill orc");
    EXPECT_EQ(v.row(2), "The orc dies.");
    EXPECT_NE(v.row(21).find("lines below"), std::string::npos);

    // The newest match first, then older ones.
    key(xkey::ALT_UP);
    v = view();
    EXPECT_EQ(v.row(1), "line 39");
    key(xkey::ALT_UP);
    v = view();
    EXPECT_EQ(v.row(1), "line 38");
    key(xkey::ALT_DOWN);
    v = view();
    EXPECT_EQ(v.row(1), "line 39");
    key(xkey::END);
    v = view();
    EXPECT_EQ(v.row(21), DIVIDER);
}

// The echo of a typed search holds the pattern: the match keys pass over it, the typed-line keys
// do not.
TEST_F(PagingTest, MatchJumpsPassOverTheSearchCommandItself) {
    fight_and_scroll();
    keys("#search {orc}\r");
    t.out();

    key(xkey::ALT_UP);
    ScreenView v = view();
    EXPECT_EQ(v.row(1), "The orc dies.");
    key(xkey::ALT_UP);
    v = view();
    EXPECT_EQ(v.row(1), "kill orc");
    key(xkey::END);
    key(xkey::CTRL_UP);
    v = view();
    EXPECT_EQ(v.row(19), "#search {orc}");
    EXPECT_EQ(v.row(21), below(0));
}

TEST_F(PagingTest, LongLinesWrapAndColoursCarryOver) {
    deliver(a, "\x1b[31m" + std::string(100, 'r') + "\x1b[0m\r\n");
    for (int i = 0; i < 19; ++i)
        deliver(a, "tail " + std::to_string(i) + "\r\n");
    key(xkey::SHIFT_UP);
    key(xkey::SHIFT_UP);
    ScreenView v = view();
    // The long line takes two rows; both show in the paged view, the second one in colour too.
    EXPECT_EQ(v.row(20), "tail 17");
    EXPECT_EQ(v.row(3), "tail 0");
    EXPECT_EQ(v.row(1), std::string(80, 'r'));
    EXPECT_EQ(v.row(2), std::string(20, 'r'));
    const std::size_t second = screen.rfind(std::string(20, 'r') + "\x1b[0m");
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(screen.substr(second - 5, 5), "\x1b[31m");
}

// A resize while paged keeps the view where it was, drawn at the new size; a message waits
// below it like other output, and End draws the live view at the new size.
TEST_F(PagingTest, ResizeWhilePagedRedrawsTheViewAtTheNewSize) {
    key(xkey::PAGE_UP);
    screen += t.out();
    const std::vector<ScreenResize> resizes = {{screen.size(), 60, 16}};
    t.platform.size = {60, 16};
    window_resized(client);
    screen += t.out();
    ScreenView v = view_screen(screen, 80, 24, resizes);
    ASSERT_TRUE(v.ok);
    // 12 output rows above the divider on row 13, the same bottom line as before.
    EXPECT_EQ(v.row(12), "line 41");
    EXPECT_EQ(v.row(1), "line 30");
    const std::string below_18 = "--- 18 lines below (End returns) ";
    EXPECT_EQ(v.row(13), below_18 + std::string(59 - below_18.size(), '-'));
    EXPECT_EQ(v.cursor_row, 14);

    key(xkey::F1 + 4);  // bound to nothing
    screen += t.out();
    v = view_screen(screen, 80, 24, resizes);
    EXPECT_EQ(v.row(12), "line 41");
    EXPECT_EQ(v.find("extended keys"), 0);
    EXPECT_EQ(v.row(13).substr(0, 22), "--- 19 lines below (En");

    key(xkey::END);
    screen += t.out();
    v = view_screen(screen, 80, 24, resizes);
    EXPECT_EQ(v.row(12), "");
    EXPECT_EQ(v.row(11), "I don't handle extended keys!!!");
    EXPECT_EQ(v.row(10), "line 59");
    EXPECT_EQ(v.row(1), "line 50");
    EXPECT_EQ(v.row(13), std::string(59, '-'));
    EXPECT_EQ(t.platform.err, "");
}

TEST(PagingPlainMode, KeysDoNothing) {
    TestClient t;
    for (unsigned char code : {xkey::PAGE_UP, xkey::PAGE_DOWN, xkey::SHIFT_UP, xkey::SHIFT_DOWN,
                               xkey::CTRL_UP, xkey::CTRL_DOWN, xkey::ALT_UP, xkey::ALT_DOWN}) {
        handle_key_batch(t.client, extended_key(code));
        EXPECT_EQ(t.out(), "") << int(code);
        EXPECT_EQ(t.platform.err, "") << int(code);
    }
}

}  // namespace
}  // namespace quorle::test
