// A pane that shows the map: drawn around the player in split mode, drawn again when the room
// changes, at most once per PANE_REDRAW_MS however many rooms a block reports, and resized with
// the window; read back through a terminal emulator.
#include <gtest/gtest.h>

#include <string>

#include "app/layout.h"
#include "app/panes.h"
#include "e2e/screen_view.h"
#include "session/relay_fixture.h"
#include "support/scratch_dir.h"

namespace quorle::test {
namespace {

std::string room_info(int num, const std::string& exits) {
    return "\xff\xfa\xc9Room.Info {\"num\":" + std::to_string(num) + ",\"name\":\"R" +
           std::to_string(num) + "\",\"exits\":{" + exits + "}}\xff\xf0";
}

std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

class MapPane : public RelayTest {
  protected:
    Session* s = nullptr;
    std::string screen;
    void SetUp() override {
        client.environment.set("XDG_DATA_HOME", data.path().string());
        s = open("game");
        deliver(s, "\xff\xfb\xc9");
        t.type("#split");
        t.type("#pane {map} {5} {top} {map}");
    }
    // Draws what is held back, as the network loop does when its time has come.
    std::string tick() {
        client.panes.last_draw = {};
        panes_tick(client);
        return t.out();
    }
    ScreenView view(const std::string& more, int columns = 80, int rows = 24) {
        screen += more;
        return view_screen(screen, columns, rows, resizes);
    }
    ScratchDir data{"map-pane"};
    std::vector<ScreenResize> resizes;
};

TEST_F(MapPane, ShowsTheMapAroundThePlayerAndFollowsEachMoveCoalesced) {
    deliver(s, room_info(1, "\"e\":2,\"s\":3"));
    ScreenView v = view(t.out() + tick());
    // Five rows of the window: rooms on rows 1, 3 and 5, the player in the middle one.
    EXPECT_EQ(v.row(3), std::string(40, ' ') + "[@]-[ ]");
    EXPECT_EQ(v.row(4), std::string(41, ' ') + "|");
    EXPECT_EQ(v.row(5), std::string(40, ' ') + "[ ]");

    // A flood of moves in one block: nothing drawn while it runs, one drawing after.
    std::string block;
    for (int i = 0; i < 300; ++i)
        block += i % 2 == 0 ? room_info(2, "\"w\":1") : room_info(1, "\"e\":2,\"s\":3");
    block += room_info(2, "\"w\":1");
    deliver(s, block);
    const std::string during = t.out();
    EXPECT_EQ(count_of(during, "[@]"), 0u);
    EXPECT_TRUE(client.panes.pending);
    EXPECT_LE(panes_wait_ms(client), PANE_REDRAW_MS);
    const std::string drawn = tick();
    EXPECT_EQ(count_of(drawn, "[@]"), 1u);
    v = view(during + drawn);
    EXPECT_EQ(v.row(3), std::string(36, ' ') + "[ ]-[@]");
    EXPECT_FALSE(client.panes.pending);

    // A narrower window: the block is cut to it, the player still in the middle.
    resizes.push_back({screen.size(), 41, 24});
    t.platform.size = {41, 24};
    window_resized(client);
    v = view(t.out() + tick(), 80, 24);
    EXPECT_EQ(v.row(3), std::string(16, ' ') + "[ ]-[@]");
}

// A reader gets the room in words from #mapper, and no pane is drawn for it.
TEST_F(MapPane, InReaderModeTheMapIsToldInWords) {
    t.type("#reader on");
    deliver(s, room_info(2, "\"w\":1"));
    deliver(s,
            "\xff\xfa\xc9Room.Info {\"num\":1,\"name\":\"Hall\\u001b[2J\",\"area\":\"Keep\","
            "\"exits\":{\"e\":2,\"u\":3}}\xff\xf0");
    t.out();
    EXPECT_EQ(tick(), "");
    t.type("#mapper");
    const std::string out = t.out();
    // The escape in the name is not passed on (the rest of the name is kept).
    EXPECT_NE(out.find("} in area {Keep}, 2 exits.\n\r#MAP: east to {R2}\n\r"
                       "#MAP: up to room 3, not explored yet\n\r"),
              std::string::npos)
        << ::testing::PrintToString(out);
    EXPECT_NE(out.find("#MAP: {Hall"), std::string::npos) << out;
    EXPECT_EQ(out.find("[@]"), std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos) << out;
}

}  // namespace
}  // namespace quorle::test
