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
#include "support/scratch_dir.h"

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

// The output area's rows of a view, to show that paging a pane leaves them as they were.
std::vector<std::string> output_rows(const ScreenView& v, int from, int to) {
    std::vector<std::string> rows;
    for (int r = from; r <= to; ++r)
        rows.push_back(v.row(r));
    return rows;
}

class PanePagingTest : public PanesTest {
  protected:
    void SetUp() override {
        PanesTest::SetUp();
        t.type("#split");
        t.type("#pane {chat} {3} {top} {chat}");
        chat(0, 20);
    }
    void chat(int from, int to) {
        std::string text;
        for (int i = from; i < to; ++i)
            text += "line " + std::to_string(i) + "\r\nchat " + std::to_string(i) + "\r\n";
        deliver(a, text);
        client.panes.last_draw = {};
        panes_tick(client);
    }
    // The pane's three rows after `keys`.
    std::vector<std::string> after(const std::string& keys) {
        handle_key_batch(client, keys);
        last_bytes = t.out();
        screen += last_bytes;
        const ScreenView v = view();
        EXPECT_TRUE(v.ok);
        return {v.row(1), v.row(2), v.row(3)};
    }
    using Rows = std::vector<std::string>;
    std::string last_bytes;  // what the last keys wrote
};

// A paged pane's last row: how many lines are below what it shows.
std::string note(int below) {
    std::string text =
        "--- " + std::to_string(below) + (below == 1 ? " line" : " lines") + " below ";
    return text + std::string(79 - text.size(), '-');
}

TEST_F(PanePagingTest, AltPgUpAndPgDnPageThePaneAndLeaveTheOutputAreaAlone) {
    const std::string up = extended_key(xkey::ALT_PAGE_UP);
    const std::string down = extended_key(xkey::ALT_PAGE_DOWN);
    const ScreenView before = view();
    EXPECT_EQ(after(""), (Rows{"chat 17", "chat 18", "chat 19"}));
    // The line above the top one goes to the bottom; the last row says how far back it is.
    EXPECT_EQ(after(up), (Rows{"chat 15", "chat 16", note(3)}));
    // Only the pane's rows are written, and the cursor goes back to the typed line.
    EXPECT_EQ(last_bytes.find("\x1b[u"), std::string::npos) << last_bytes;
    EXPECT_EQ(last_bytes.rfind("\x1b[1;1f", 0), 0u) << last_bytes;
    EXPECT_EQ(count_of(last_bytes, "\x1b[K"), 3u) << last_bytes;
    EXPECT_EQ(after(up), (Rows{"chat 13", "chat 14", note(5)}));
    EXPECT_EQ(output_rows(view(), 4, 24), output_rows(before, 4, 24));
    EXPECT_FALSE(client.scrollback.paged);

    // New lines do not move a paged pane; paging on reaches them and follows them again.
    chat(20, 26);
    EXPECT_EQ(after(""), (Rows{"chat 13", "chat 14", note(11)}));
    EXPECT_EQ(after(down), (Rows{"chat 15", "chat 16", note(9)}));
    EXPECT_EQ(after(down + down + down), (Rows{"chat 21", "chat 22", note(3)}));
    EXPECT_EQ(after(down), (Rows{"chat 23", "chat 24", note(1)}));
    EXPECT_EQ(after(down), (Rows{"chat 23", "chat 24", "chat 25"}));
    EXPECT_EQ(client.panes.panes[0].view_end, 0u);
    chat(26, 27);
    EXPECT_EQ(after(""), (Rows{"chat 24", "chat 25", "chat 26"}));

    // Paging back stops at the oldest line; Alt-End goes back to the newest.
    std::string many;
    for (int i = 0; i < 20; ++i)
        many += up;
    EXPECT_EQ(after(many), (Rows{"chat 0", "chat 1", note(25)}));
    EXPECT_EQ(after(extended_key(xkey::ALT_END)), (Rows{"chat 24", "chat 25", "chat 26"}));

    // PgUp pages the output area still, the pane staying as it is.
    handle_key_batch(client, extended_key(xkey::PAGE_UP));
    EXPECT_TRUE(client.scrollback.paged);
    EXPECT_EQ(after(up), (Rows{"chat 22", "chat 23", note(3)}));
    EXPECT_TRUE(client.scrollback.paged);
}

TEST_F(PanePagingTest, ALineTallerThanThePaneStepsBackALineAtATime) {
    deliver(a, "chat " + std::string(300, 'x') + "\r\n");
    handle_key_batch(client, extended_key(xkey::ALT_PAGE_UP));
    EXPECT_EQ(after(""), (Rows{"chat 18", "chat 19", note(1)}));
}

TEST_F(PanePagingTest, TheKeysPageTheChosenPaneAndOtherwiseTheOutputArea) {
    t.type("#pane {hp} {2} {bottom} {chat}");
    t.out();
    struct Step {
        const char* line;
        const char* shown;
    };
    const Step steps[] = {
        {"#panepage", "#Syntax: #panepage {up|down|end|next} [pane]\n\r"},
        {"#panepage sideways", "#Syntax: #panepage {up|down|end|next} [pane]\n\r"},
        {"#panepage up nosuch", "#NO PANE {nosuch}.\n\r"},
        {"#panepage next", "#THE PANE KEYS PAGE {hp}.\n\r"},
        {"#panepage next", "#THE PANE KEYS PAGE {chat}.\n\r"},
        {"#panepage next hp", "#THE PANE KEYS PAGE {chat}.\n\r"},
        {"#panepage up hp", ""},
        {"#pane {vitals} {1} {top} {status} {HP}",
         "#OK. PANE {vitals} {1} {top} {status} {HP}.\n\r"},
        {"#panepage up vitals", "#NO SHOWN PANE OF A BUFFER TO PAGE.\n\r"},
    };
    for (const Step& s : steps) {
        const std::string out = typed(s.line);
        // Paging prints nothing: the output area (saved cursor and all) is left alone.
        if (*s.shown == 0)
            EXPECT_EQ(out.find("\x1b[u"), std::string::npos) << s.line << ": " << out;
        else
            EXPECT_NE(out.find(s.shown), std::string::npos) << s.line << ": " << out;
    }
    // hp was paged last: the key pages it, not chat.
    handle_key_batch(client, extended_key(xkey::ALT_PAGE_UP));
    EXPECT_EQ(client.panes.panes[0].view_end, 0u);
    EXPECT_NE(client.panes.panes[1].view_end, 0u);

    // A binding of the player's own comes first.
    t.type("#bind alt-pgup {#showme bound}");
    t.out();
    handle_key_batch(client, extended_key(xkey::ALT_PAGE_UP));
    EXPECT_NE(t.out().find("bound"), std::string::npos);
    const std::string listing = typed("#bind");
    EXPECT_NE(listing.find("{alt-pgup}={#showme bound}"), std::string::npos) << listing;
    EXPECT_NE(listing.find("{alt-pgdn}={#panepage down}"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("{alt-pgup}={#panepage up}"), std::string::npos) << listing;

    // With no pane of a buffer shown the key is PgUp, as it always was.
    t.type("#unbind alt-pgup");
    t.type("#unpane chat");
    t.type("#unpane hp");
    t.out();
    handle_key_batch(client, extended_key(xkey::ALT_PAGE_UP));
    EXPECT_TRUE(client.scrollback.paged);
    EXPECT_EQ(t.out().find("#NO SHOWN PANE"), std::string::npos);
}

// The pane keys are listed only to a player who has panes: without, #bind reads as it always did.
TEST_F(PanesTest, BindListsThePaneKeysOnlyWithPanes) {
    const std::string bare = typed("#bind");
    EXPECT_NE(bare.find("#Bound keys:"), std::string::npos) << bare;
    EXPECT_EQ(bare.find("#Built in"), std::string::npos) << bare;
    t.type("#split");
    t.type("#pane {chat} {3} {top} {chat}");
    const std::string listing = typed("#bind");
    EXPECT_NE(listing.find("#Built in, while a pane of a buffer is shown:"), std::string::npos)
        << listing;
    EXPECT_NE(listing.find("{alt-pgup}={#panepage up}"), std::string::npos) << listing;
}

TEST_F(PanesTest, AStatusPaneShowsItsTemplatesARowEachAndIsDrawnWhenOneChanges) {
    t.type("#variable {hp} {30}");
    t.type("#split");
    t.type("#pane {vitals} {3} {bottom} {status} {HP $hp} {<red>[<gauge $hp 100 10>]}");
    ScreenView v = view();
    // Divider on row 21: the pane's rows are 18 to 20, the templates from the top.
    EXPECT_EQ(v.row(18), "HP 30");
    EXPECT_EQ(v.row(19), "[###-------]");
    EXPECT_EQ(v.row(20), "");

    handle_key_batch(client, "#variable {hp} {80}\r");
    client.panes.last_draw = {};
    panes_tick(client);
    v = view();
    EXPECT_EQ(v.row(18), "HP 80");
    EXPECT_EQ(v.row(19), "[########--]");
    // A line that changes no value draws nothing.
    handle_key_batch(client, "#showme x\r");
    client.panes.last_draw = {};
    panes_tick(client);
    EXPECT_EQ(t.out().find("HP 80"), std::string::npos);

    ScratchDir dir("panes");
    const std::string file = (dir.path() / "saved.rc").string();
    t.type("#write {" + file + "}");
    TestClient fresh;
    fresh.type("#read {" + file + "}");
    fresh.out();
    fresh.type("#pane");
    EXPECT_EQ(fresh.out(),
              "#PANE {vitals} {3} {bottom} {status} {HP $hp} {<red>[<gauge $hp 100 10>]}\n\r");
    EXPECT_NE(typed("#pane {x} {2} {top} {chat} {HP}").find("{status} {template}"),
              std::string::npos);
}

TEST_F(PanesTest, AProvidedSourceFillsItsPaneAndComesBeforeABufferOfItsName) {
    std::vector<std::string> map{"  #", "-@-"};
    client.panes.provided["map"] = [&](Client&, int rows, int columns) {
        EXPECT_EQ(rows, 3);
        EXPECT_EQ(columns, 80);
        return map;
    };
    deliver(a, "chat not the map\r\n");
    t.type("#action {^map} {#capture {map} gag}");
    deliver(a, "map from the game\r\n");
    t.type("#split");
    t.type("#pane {m} {3} {top} {map}");
    ScreenView v = view();
    EXPECT_EQ(v.row(1), "  #");
    EXPECT_EQ(v.row(2), "-@-");
    EXPECT_EQ(v.row(3), "");
    map = {"-@-", "  #"};
    panes_provided_changed(client, "map");
    EXPECT_TRUE(client.panes.pending);
    client.panes.last_draw = {};
    panes_tick(client);
    v = view();
    EXPECT_EQ(v.row(1), "-@-");
    EXPECT_EQ(v.row(2), "  #");
    // It is no buffer: the paging keys leave it, and Alt-PgUp is PgUp.
    EXPECT_NE(typed("#panepage up m").find("#NO SHOWN PANE OF A BUFFER TO PAGE."),
              std::string::npos);
    client.panes.provided.clear();
}

TEST_F(PanesTest, PlainModeShowsCapturedLinesNamedInTheOutputAndDrawsNothingInPlace) {
    t.type("#pane {chat} {3} {top} {chat}");
    t.type("#pane {vitals} {1} {bottom} {status} {HP}");
    t.out();
    deliver(a, "chat one\r\nroom\r\nchat two\r\n");
    panes_tick(client);
    const std::string out = t.out();
    EXPECT_EQ(out, "[chat] chat one\r\nroom\r\n[chat] chat two\r\n");
    EXPECT_FALSE(client.panes.pending);
    EXPECT_EQ(panes_wait_ms(client), -1);
    // The keys page nothing there: Alt-PgUp is PgUp.
    EXPECT_FALSE(pane_paging_shown(client));
}

}  // namespace
}  // namespace quorle::test
