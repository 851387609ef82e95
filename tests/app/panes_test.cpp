// Panes of the split screen in process: the commands, how they fit a window, the scrolling
// region around them, coalesced redraws under a flood, and paging the output area beside them,
// read back through a terminal emulator.
#include "app/panes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/editor.h"
#include "app/keys.h"
#include "app/layout.h"
#include "capture/capture.h"
#include "e2e/screen_view.h"
#include "scrollback/paging.h"
#include "session/relay_fixture.h"

namespace quorle::test {
namespace {

std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

class PanesTest : public RelayTest {
  protected:
    Session* a = nullptr;
    std::string screen;  // every byte written so far
    void SetUp() override {
        a = open("a");
        t.type("#action {^chat } {#capture {chat} gag}");
        t.out();
    }
    std::string typed(const std::string& line) {
        t.type(line);
        return t.out();
    }
    ScreenView view() {
        screen += t.out();
        return view_screen(screen, 80, 24);
    }
};

TEST_F(PanesTest, PaneCommandsDefineListReplaceAndRemove) {
    struct Step {
        const char* line;
        const char* shown;
    };
    const Step steps[] = {
        {"#pane", "#NO PANES.\n\r"},
        {"#pane {chat} {5} {top} {chat}", "#OK. PANE {chat} {5} {top} {chat}.\n\r"},
        {"#pane {hp} 2 bottom hp", "#OK. PANE {hp} {2} {bottom} {hp}.\n\r"},
        {"#pane {chat} {4} {bottom} {tells}", "#OK. PANE {chat} {4} {bottom} {tells}.\n\r"},
        {"#pane", "#PANE {chat} {4} {bottom} {tells}\n\r#PANE {hp} {2} {bottom} {hp}\n\r"},
        {"#pane hp", "#PANE {hp} {2} {bottom} {hp}\n\r"},
        {"#pane nosuch", "#NO PANE {nosuch}.\n\r"},
        {"#pane {x} {0} {top} {chat}",
         "#Syntax: #pane {name} {rows 1-200} {top|bottom} {buffer}\n\r"},
        {"#pane {x} {201} {top} {chat}",
         "#Syntax: #pane {name} {rows 1-200} {top|bottom} {buffer}\n\r"},
        {"#pane {x} {3} {left} {chat}",
         "#Syntax: #pane {name} {rows 1-200} {top|bottom} {buffer}\n\r"},
        {"#pane {x} {3} {top}", "#Syntax: #pane {name} {rows 1-200} {top|bottom} {buffer}\n\r"},
        {"#unpane {chat}", "#OK. PANE {chat} REMOVED.\n\r"},
        {"#unpane {chat}", "#NO PANE {chat}.\n\r"},
        {"#pane", "#PANE {hp} {2} {bottom} {hp}\n\r"},
    };
    for (const Step& s : steps)
        EXPECT_EQ(typed(s.line), s.shown) << s.line;
}

struct FitCase {
    const char* name;
    int window_rows;
    std::vector<std::pair<int, bool>> panes;  // rows asked, on top
    std::vector<int> shown;
    bool message;
};

class PaneFitTest : public PanesTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(PaneFitTest, TheOutputAreaKeepsThreeRowsPanesShrinkFromTheLastThenHide) {
    const FitCase& c = GetParam();
    t.platform.size = {80, c.window_rows};
    window_resized(client);
    int n = 0;
    for (const auto& [rows, top] : c.panes)
        t.type("#pane {p" + std::to_string(n++) + "} {" + std::to_string(rows) + "} {" +
               (top ? "top" : "bottom") + "} {chat}");
    t.out();
    const std::string shown = typed("#split");
    std::vector<int> got;
    for (const Pane& p : client.panes.panes)
        got.push_back(p.shown);
    EXPECT_EQ(got, c.shown);
    // A window too small for a divider below row 3 has fewer output rows, but no pane in them.
    EXPECT_GE(output_area_rows(client), std::min(3, client.screen.split_row - 1));
    EXPECT_EQ(shown.find("#THE PANES DO NOT FIT") != std::string::npos, c.message) << shown;
}

INSTANTIATE_TEST_SUITE_P(
    Fits, PaneFitTest,
    ::testing::Values(
        FitCase{"AllFit", 24, {{3, true}, {2, false}}, {3, 2}, false},
        FitCase{"ExactlyThreeLeft", 24, {{10, true}, {7, false}}, {10, 7}, false},
        FitCase{"LastShrinks", 24, {{10, true}, {9, false}}, {10, 7}, true},
        FitCase{"FirstShrinksToo", 12, {{5, true}, {5, false}}, {4, 1}, true},
        FitCase{"BothShrinkToARow", 9, {{5, true}, {5, false}}, {1, 1}, true},
        FitCase{"EveryPaneKeepsARow", 10, {{3, true}, {3, false}, {3, true}}, {1, 1, 1}, true},
        FitCase{"LastHides", 9, {{3, true}, {3, false}, {3, true}}, {1, 1, 0}, true},
        FitCase{"AllHide", 6, {{3, true}, {3, false}}, {0, 0}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanesTest, TheScrollingRegionLeavesThePanesOutAndNoPanesLeaveItAsItWas) {
    EXPECT_NE(typed("#split").find("\x1b[1;20r"), std::string::npos);
    t.type("#pane {chat} {3} {top} {chat}");
    t.type("#pane {hp} {2} {bottom} {hp}");
    // Divider on row 21: the output area is rows 4 to 18.
    const std::string laid_out = t.out();
    EXPECT_NE(laid_out.find("\x1b[4;18r"), std::string::npos) << laid_out;
    EXPECT_EQ(output_area_top(client), 4);
    EXPECT_EQ(output_area_bottom(client), 18);
    t.type("#unpane chat");
    t.type("#unpane hp");
    EXPECT_NE(t.out().find("\x1b[1;20r"), std::string::npos);
}

TEST_F(PanesTest, AFloodOfCapturedLinesIsDrawnOnceWhenItsTimeComes) {
    t.type("#split");
    t.type("#pane {chat} {3} {top} {chat}");
    panes_tick(client);
    t.out();
    std::string block;
    for (int i = 0; i < 400; ++i)
        block += "chat " + std::to_string(i) + "\r\nroom\r\n";
    deliver(a, block);
    const std::string during = t.out();
    EXPECT_EQ(count_of(during, "chat "), 0u) << "nothing drawn in the pane while the block runs";
    EXPECT_TRUE(client.panes.pending);
    // However long the flood took, the held-back change is drawn at the latest 100 ms later.
    const int wait = panes_wait_ms(client);
    EXPECT_GE(wait, 0);
    EXPECT_LE(wait, PANE_REDRAW_MS);
    client.panes.last_draw = {};
    panes_tick(client);
    const std::string drawn = t.out();
    EXPECT_EQ(count_of(drawn, "chat "), 3u) << drawn;
    EXPECT_NE(drawn.find("chat 399"), std::string::npos);
    EXPECT_FALSE(client.panes.pending);
    EXPECT_EQ(panes_wait_ms(client), -1);
    // Lines into a buffer no pane shows mark nothing.
    deliver(a, "room only\r\n");
    EXPECT_FALSE(client.panes.pending);

    // Another session made active: the panes show its buffers, empty here.
    LoopbackServer other;
    Session* b = open("b", 0, &other);
    ASSERT_EQ(client.active_session, b);
    t.out();
    client.panes.last_draw = {};
    panes_tick(client);
    const std::string switched = t.out();
    EXPECT_EQ(count_of(switched, "chat "), 0u) << switched;
    EXPECT_EQ(count_of(switched, "\x1b[0m\x1b[K"), 3u) << "its three rows cleared";
}

TEST_F(PanesTest, PagingTheOutputAreaLeavesThePanesAlone) {
    t.type("#split");
    t.type("#pane {chat} {3} {top} {chat}");
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "line " + std::to_string(i) + "\r\nchat " + std::to_string(i) + "\r\n";
    deliver(a, text);
    client.panes.last_draw = {};
    panes_tick(client);
    ScreenView v = view();
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.row(1), "chat 57");
    EXPECT_EQ(v.row(3), "chat 59");
    EXPECT_EQ(v.row(19), "line 59");
    EXPECT_EQ(v.row(4), "line 44");

    handle_key_batch(client, extended_key(xkey::PAGE_UP));
    v = view();
    // 16 output rows (4 to 19, the divider on 21... less the row where output goes on).
    EXPECT_EQ(v.row(1), "chat 57");
    EXPECT_EQ(v.row(3), "chat 59");
    EXPECT_EQ(v.row(20), "line 44");
    EXPECT_EQ(v.row(4), "line 28");
    EXPECT_EQ(v.find("line 59"), 0);
}

}  // namespace
}  // namespace quorle::test
