// Panes as a player sees them: capture buffers shown above and below the output area of the
// split screen, read back through a terminal emulator while server text flows, across resizes
// and in a window too small for them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/pty_harness.h"
#include "e2e/screen_view.h"
#include "support/loopback_server.h"

namespace quorle::test {

namespace {

struct Size {
    int columns, rows;
};

void start(PtyProcess& q, LoopbackServer& server, Size size) {
    q.set_size(size.columns, size.rows);
    q.set_env("LC_ALL", "C");
    ASSERT_TRUE(q.start());
    ASSERT_TRUE(q.wait_for_output("Thanks to every MUD"));
    std::size_t from = q.mark();
    q.type("#session x {" + server.address() + "}\r");
    ASSERT_TRUE(server.wait_for_connections(1));
    ASSERT_TRUE(q.wait_for_output("#Trying to connect", from));
}

// Runs a typed command and waits until the line after it is shown.
void command(PtyProcess& q, const std::string& line, const std::string& shown) {
    const std::size_t from = q.mark();
    q.type(line + "\r");
    ASSERT_TRUE(q.wait_for_output(shown, from)) << line;
}

// Chat (every tenth line, one of them long) and hit points (every tenth too) are captured and
// taken out of the output area; the rest is room text.
std::string server_line(int i) {
    if (i % 10 == 5)
        return "Bob tells you " + std::to_string(i) + (i == 95 ? " " + std::string(70, 'x') : "");
    if (i % 10 == 7) return "HP " + std::to_string(i);
    return "room " + std::to_string(i);
}

// Types keys without Enter and waits for their echo.
void type_shown(PtyProcess& q, const std::string& keys) {
    const std::size_t from = q.mark();
    q.type(keys);
    ASSERT_TRUE(q.wait_for_output(keys, from));
}

void set_up_panes(PtyProcess& q, int top_rows, int bottom_rows) {
    command(q, "#action {tells you} {#capture {chat} gag}", "#Ok.");
    command(q, "#action {^HP } {#capture {hp} gag}", "#Ok.");
    command(q, "#split", "#Ok, split screen activated.");
    command(q, "#pane {chat} {" + std::to_string(top_rows) + "} {top} {chat}", "#OK. PANE");
    command(q, "#pane {hp} {" + std::to_string(bottom_rows) + "} {bottom} {hp}", "#OK. PANE");
}

void flow(PtyProcess& q, LoopbackServer& server, int from_line, int to_line) {
    std::string block;
    for (int i = from_line; i < to_line; ++i)
        block += server_line(i) + "\r\n";
    const std::size_t from = q.mark();
    server.send(block);
    ASSERT_TRUE(q.wait_for_output("room " + std::to_string(to_line - 1) + "\r\n", from));
}

// The last `count` rows that the captured lines of `kind` take, `columns` wide.
std::vector<std::string> pane_rows(int lines, const std::string& kind, int columns, int count) {
    std::vector<std::string> rows;
    for (int i = 0; i < lines; ++i) {
        const std::string line = server_line(i);
        if (line.rfind(kind, 0) != 0) continue;
        for (std::size_t at = 0; at == 0 || at < line.size(); at += std::size_t(columns))
            rows.push_back(line.substr(at, std::size_t(columns)));
    }
    if (rows.size() > std::size_t(count)) rows.erase(rows.begin(), rows.end() - count);
    return rows;
}

// Waits until the screen (every byte played, resizes at their places) shows what is wanted.
template <typename Wanted>
ScreenView settled_view(PtyProcess& q, Size first, const std::vector<ScreenResize>& resizes,
                        Wanted&& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        ScreenView v = view_screen(q.output(), first.columns, first.rows, resizes);
        if ((v.ok && wanted(v)) || std::chrono::steady_clock::now() > deadline) return v;
        q.wait_for_output("f", q.mark(), 100ms);
    }
}

// What the screen must show with `lines` server lines sent, a window of `size` and panes of
// `top` and `bottom` rows: chat on top, hit points above the divider, room text between, the
// typed line below the divider.
struct Expected {
    Size size;
    int lines, top, bottom;
    std::vector<std::string> rows() const {
        std::vector<std::string> want(std::size_t(size.rows));
        const int divider = size.rows - 3;
        const std::vector<std::string> chat = pane_rows(lines, "Bob", size.columns, top);
        for (std::size_t r = 0; r < chat.size(); ++r)
            want[std::size_t(top) - chat.size() + r] = chat[r];
        const std::vector<std::string> hp = pane_rows(lines, "HP", size.columns, bottom);
        for (std::size_t r = 0; r < hp.size(); ++r)
            want[std::size_t(divider - 1) - hp.size() + r] = hp[r];
        // The output area's last row is where output goes on; the newest room line above it.
        want[std::size_t(divider - bottom - 3)] = "room " + std::to_string(lines - 1);
        want[std::size_t(divider - 1)] = std::string(std::size_t(size.columns - 1), '-');
        want[std::size_t(divider)] = "half typ";
        return want;
    }
};

bool shows(const ScreenView& v, const Expected& e) {
    const std::vector<std::string> want = e.rows();
    const int divider = e.size.rows - 3;
    for (int r = 1; r <= e.size.rows; ++r) {
        const bool output_area = r > e.top && r < divider - e.bottom - 1;
        if (output_area && want[std::size_t(r - 1)].empty()) continue;
        if (v.row(r) != want[std::size_t(r - 1)]) return false;
    }
    return v.cursor_row == divider + 1 && v.cursor_col == 9;
}

void expect_shows(const ScreenView& v, const Expected& e) {
    ASSERT_TRUE(v.ok);
    const std::vector<std::string> want = e.rows();
    const int divider = e.size.rows - 3;
    for (int r = 1; r <= e.size.rows; ++r) {
        const bool output_area = r > e.top && r < divider - e.bottom - 1;
        if (output_area && want[std::size_t(r - 1)].empty()) continue;
        EXPECT_EQ(v.row(r), want[std::size_t(r - 1)]) << "row " << r;
    }
    EXPECT_EQ(v.cursor_row, divider + 1);
    EXPECT_EQ(v.cursor_col, 9);
}

}  // namespace

TEST(PanesEndToEnd, PanesHoldTheirRowsWhileTheOutputAreaScrollsBetweenThem) {
    for (const Size size : {Size{80, 24}, Size{120, 40}, Size{60, 20}}) {
        SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
        LoopbackServer server;
        PtyProcess q;
        start(q, server, size);
        set_up_panes(q, 3, 2);
        type_shown(q, "half typ");
        flow(q, server, 0, 60);
        flow(q, server, 60, 100);
        const Expected e{size, 100, 3, 2};
        const ScreenView v =
            settled_view(q, size, {}, [&](const ScreenView& s) { return shows(s, e); });
        expect_shows(v, e);
        // The room text scrolled within its rows: nothing of it is in a pane's rows.
        for (int r = 1; r <= 3; ++r)
            EXPECT_EQ(v.row(r).find("room"), std::string::npos);
        q.type("ed\r");
        EXPECT_TRUE(server.wait_for_text("half typed\r\n"));
    }
}

TEST(PanesEndToEnd, AResizeLaysThePanesOutAgain) {
    LoopbackServer server;
    PtyProcess q;
    const Size first{80, 24};
    start(q, server, first);
    set_up_panes(q, 4, 3);
    type_shown(q, "half typ");
    flow(q, server, 0, 100);
    std::vector<ScreenResize> resizes;
    int lines = 100;
    for (const Size size : {Size{120, 40}, Size{60, 20}, Size{80, 24}}) {
        SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
        resizes.push_back({q.mark(), size.columns, size.rows});
        q.resize(size.columns, size.rows);
        flow(q, server, lines, lines + 20);
        lines += 20;
        const Expected e{size, lines, 4, 3};
        const ScreenView v =
            settled_view(q, first, resizes, [&](const ScreenView& s) { return shows(s, e); });
        expect_shows(v, e);
    }
}

TEST(PanesEndToEnd, AWindowTooSmallShrinksThenHidesThePanesWithOneMessage) {
    LoopbackServer server;
    PtyProcess q;
    const Size first{60, 20};
    start(q, server, first);
    // 10 + 6 rows in a window whose output area and panes have 16: the bottom pane shrinks.
    set_up_panes(q, 10, 6);
    type_shown(q, "half typ");
    flow(q, server, 0, 100);
    const std::string message = "#THE PANES DO NOT FIT THE WINDOW: SOME ARE SHRUNK OR HIDDEN.";
    const Expected shrunk{first, 100, 10, 3};
    const std::vector<ScreenResize> none;
    ScreenView v =
        settled_view(q, first, none, [&](const ScreenView& s) { return shows(s, shrunk); });
    expect_shows(v, shrunk);

    // Smaller still: both shrink to a row; the output area keeps its 3 rows. No second message.
    std::vector<ScreenResize> resizes{{q.mark(), 60, 9}};
    q.resize(60, 9);
    flow(q, server, 100, 120);
    const Expected tiny{{60, 9}, 120, 1, 1};
    v = settled_view(q, first, resizes, [&](const ScreenView& s) { return shows(s, tiny); });
    expect_shows(v, tiny);
    const std::string& out = q.output();
    const std::size_t once = out.find(message);
    ASSERT_NE(once, std::string::npos);
    EXPECT_EQ(out.find(message, once + 1), std::string::npos);

    // Too small for any pane: they hide; grown again, they come back.
    resizes.push_back({q.mark(), 60, 7});
    q.resize(60, 7);
    flow(q, server, 120, 130);
    const Expected hidden{{60, 7}, 130, 0, 0};
    v = settled_view(q, first, resizes, [&](const ScreenView& s) { return shows(s, hidden); });
    expect_shows(v, hidden);
    resizes.push_back({q.mark(), 60, 20});
    q.resize(60, 20);
    flow(q, server, 130, 140);
    const Expected back{first, 140, 10, 3};
    v = settled_view(q, first, resizes, [&](const ScreenView& s) { return shows(s, back); });
    expect_shows(v, back);
}

namespace {

const std::string ALT_PGUP = "\x1b[5;3~";
const std::string ALT_END = "\x1b[1;3F";
const std::string PGUP = "\x1b[5~";
const std::string END = "\x1b[F";

std::string server_block(int from_line, int to_line) {
    std::string block;
    for (int i = from_line; i < to_line; ++i)
        block += server_line(i) + "\r\n";
    return block;
}

std::vector<std::string> rows_of(const ScreenView& v, int from, int to) {
    std::vector<std::string> rows;
    for (int r = from; r <= to; ++r)
        rows.push_back(v.row(r));
    return rows;
}

}  // namespace

// At 80x24 with a chat pane of 3 rows on top and an hp pane of 2 below: the output area is
// rows 4 to 18, the divider row 21.
TEST(PanesEndToEnd, APanePagesWhileTheGameFloodsTheOutputArea) {
    const Size size{80, 24};
    LoopbackServer server;
    PtyProcess q;
    start(q, server, size);
    set_up_panes(q, 3, 2);
    type_shown(q, "half typ");
    flow(q, server, 0, 100);
    const auto chat_shows = [](std::vector<std::string> want) {
        return [want](const ScreenView& v) { return rows_of(v, 1, 3) == want; };
    };
    // Bob's line 95 takes two rows; a page back puts 75, the line above the top one, at the
    // bottom, above the row that says how far back the pane is.
    const auto note = [](int below) {
        const std::string text = "--- " + std::to_string(below) + " lines below ";
        return text + std::string(79 - text.size(), '-');
    };
    q.type(ALT_PGUP);
    ScreenView v =
        settled_view(q, size, {}, chat_shows({"Bob tells you 65", "Bob tells you 75", note(2)}));
    ASSERT_EQ(v.row(1), "Bob tells you 65");

    // The flood runs on below while the pane is paged again, from where it was; 200 more chat
    // lines come below it.
    const std::size_t from = q.mark();
    server.send(server_block(100, 2100));
    q.type(ALT_PGUP);
    ASSERT_TRUE(q.wait_for_output("room 2099\r\n", from, 20s));
    const Expected flooded{size, 2100, 3, 2};
    const std::vector<std::string> paged{"Bob tells you 45", "Bob tells you 55", note(204)};
    v = settled_view(q, size, {}, [&](const ScreenView& s) {
        return rows_of(s, 1, 3) == paged && rows_of(s, 19, 20) == pane_rows(2100, "HP", 80, 2) &&
               s.row(17) == "room 2099";
    });
    EXPECT_EQ(rows_of(v, 1, 3), paged);
    EXPECT_EQ(rows_of(v, 19, 20), pane_rows(2100, "HP", 80, 2));
    EXPECT_EQ(v.row(17), "room 2099");
    EXPECT_EQ(v.row(22), "half typ");
    EXPECT_EQ(v.cursor_row, 22);
    EXPECT_EQ(v.cursor_col, 9);

    // Alt-End: the newest lines again.
    q.type(ALT_END);
    v = settled_view(q, size, {}, [&](const ScreenView& s) { return shows(s, flooded); });
    expect_shows(v, flooded);
    q.type("ed\r");
    EXPECT_TRUE(server.wait_for_text("half typed\r\n"));
}

TEST(PanesEndToEnd, TheOutputAreaPagesWhileAPaneFills) {
    const Size size{80, 24};
    LoopbackServer server;
    PtyProcess q;
    start(q, server, size);
    set_up_panes(q, 3, 2);
    type_shown(q, "half typ");
    flow(q, server, 0, 200);
    q.type(PGUP);
    ScreenView paged = settled_view(q, size, {}, [](const ScreenView& s) {
        return s.find("room 199") == 0 && s.find("room 1") > 3;
    });
    ASSERT_EQ(paged.find("room 199"), 0);
    const std::vector<std::string> held = rows_of(paged, 4, 18);

    // The pane takes the new chat; the paged output area stays as it is.
    server.send(server_block(200, 400));
    ScreenView v = settled_view(q, size, {}, [](const ScreenView& s) {
        return rows_of(s, 1, 3) == pane_rows(400, "Bob", 80, 3);
    });
    EXPECT_EQ(rows_of(v, 1, 3), pane_rows(400, "Bob", 80, 3));
    EXPECT_EQ(rows_of(v, 19, 20), pane_rows(400, "HP", 80, 2));
    EXPECT_EQ(rows_of(v, 4, 18), held);
    EXPECT_EQ(v.row(22), "half typ");

    // End: the live output area, the newest room line at its bottom.
    q.type(END);
    const Expected live{size, 400, 3, 2};
    v = settled_view(q, size, {}, [&](const ScreenView& s) { return shows(s, live); });
    expect_shows(v, live);
}

}  // namespace quorle::test
