// The split screen, the window size and the line editor as a player sees them: the client's
// bytes played into a terminal emulator of the pseudo-terminal's size.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/pty_harness.h"
#include "e2e/screen_view.h"
#include "support/loopback_server.h"

namespace quorle::test {

namespace {

const std::string DIVIDER_80(79, '-');

// Starts a client of the given size and locale and waits for its banner.
void start(PtyProcess& q, int columns, int rows, const std::string& locale = "C") {
    q.set_size(columns, rows);
    q.set_env("LC_ALL", locale);
    ASSERT_TRUE(q.start());
    ASSERT_TRUE(q.wait_for_output("Thanks to every MUD"));
    ASSERT_TRUE(
        q.wait_for_output(std::string(50, '#') + "\n\r", q.output().find("Thanks to every MUD")));
}

void split(PtyProcess& q, const std::string& command = "#split") {
    const std::size_t from = q.output().size();
    q.type(command + "\r");
    ASSERT_TRUE(q.wait_for_output("#Ok, split screen activated.", from));
    ASSERT_TRUE(q.wait_for_output("\x1b[u> \x1b[s", from));
}

void connect(PtyProcess& q, LoopbackServer& server) {
    const std::size_t from = q.output().size();
    q.type("#session x {" + server.address() + "}\r");
    ASSERT_TRUE(server.wait_for_connections(1));
    ASSERT_TRUE(q.wait_for_output("#Trying to connect", from));
}

// Types keys and waits until their echo `shown` has been written.
void type_shown(PtyProcess& q, const std::string& keys, const std::string& shown) {
    const std::size_t from = q.output().size();
    q.type(keys);
    ASSERT_TRUE(q.wait_for_output(shown, from));
}

std::string letters(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>('a' + i % 26);
    return s;
}

}  // namespace

TEST(SplitScreenEndToEnd, FloodOfServerTextLeavesDividerAndTypedLine) {
    LoopbackServer server;
    PtyProcess q;
    start(q, 80, 24);
    connect(q, server);
    split(q);
    type_shown(q, "half typ", "half typ");
    std::string flood;
    for (int i = 0; i < 200; ++i)
        flood += "line " + std::to_string(i) + " of the room text.\r\n";
    const std::size_t from = q.output().size();
    server.send(flood);
    ASSERT_TRUE(q.wait_for_output("line 199 of the room text.\r\n", from));
    ASSERT_TRUE(q.wait_for_output("\x1b[s\x1b[22;9f", q.output().rfind("line 199")));

    ScreenView v = view_screen(q.output(), 80, 24);
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.row(21), DIVIDER_80);
    EXPECT_EQ(v.row(22), "half typ");
    EXPECT_EQ(v.row(20), "");
    EXPECT_EQ(v.row(19), "line 199 of the room text.");
    EXPECT_EQ(v.row(1), "line 181 of the room text.");
    EXPECT_EQ(v.cursor_row, 22);
    EXPECT_EQ(v.cursor_col, 9);

    q.type("ed\r");
    EXPECT_TRUE(server.wait_for_text("half typed\r\n"));
}

TEST(SplitScreenEndToEnd, LayoutFollowsTheWindowSize) {
    struct Case {
        int columns, rows;
    };
    for (const Case c : {Case{80, 24}, Case{120, 40}, Case{60, 20}}) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
        LoopbackServer server;
        PtyProcess q;
        start(q, c.columns, c.rows);
        connect(q, server);
        split(q);
        const int divider = c.rows - 3;
        const int width = c.columns - 1;
        // A typed line longer than two rows wraps at the divider's width.
        const std::string typed = letters(static_cast<std::size_t>(2 * width + 5));
        type_shown(q, typed, typed.substr(typed.size() - 5));
        std::size_t from = q.output().size();
        server.send("first\r\nsecond\r\n");
        ASSERT_TRUE(q.wait_for_output("second\r\n", from));
        ASSERT_TRUE(q.wait_for_output("\x1b[s", q.output().rfind("second")));

        ScreenView v = view_screen(q.output(), c.columns, c.rows);
        ASSERT_TRUE(v.ok);
        EXPECT_EQ(v.row(divider), std::string(static_cast<std::size_t>(width), '-'));
        EXPECT_EQ(v.row(divider - 1), "");
        EXPECT_EQ(v.row(divider - 2), "second");
        // The prompt left by #split stands where the next output goes on.
        EXPECT_EQ(v.row(divider - 3), "> first");
        EXPECT_EQ(v.row(divider + 1), typed.substr(0, width));
        EXPECT_EQ(v.row(divider + 2), typed.substr(width, width));
        EXPECT_EQ(v.row(divider + 3), typed.substr(2 * width));
        EXPECT_EQ(v.cursor_row, divider + 3);
        EXPECT_EQ(v.cursor_col, 6);
        q.type("\r");
        EXPECT_TRUE(server.wait_for_text(typed + "\r\n"));
    }
}

TEST(SplitScreenEndToEnd, SplitRowThatDoesNotFitIsMovedAndSaidSo) {
    PtyProcess q;
    start(q, 80, 24);
    const std::size_t from = q.output().size();
    q.type("#split 40\r");
    ASSERT_TRUE(
        q.wait_for_output("#A DIVIDER ON ROW 40 DOES NOT FIT 24 ROWS: IT IS ON ROW 23.", from));
    ASSERT_TRUE(q.wait_for_output("\x1b[u> \x1b[s", from));
    ScreenView v = view_screen(q.output(), 80, 24);
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.row(23), DIVIDER_80);
    EXPECT_EQ(v.cursor_row, 24);
}

TEST(SplitScreenEndToEnd, ResizeRedrawsLayoutAndHalfTypedLine) {
    LoopbackServer server;
    PtyProcess q;
    start(q, 80, 24);
    connect(q, server);
    split(q);
    const std::string typed = letters(100);
    type_shown(q, typed, typed.substr(90));
    // The cursor is put back in the middle of the line before the resize.
    type_shown(q, std::string(10, '\x02'), "\x1b[23;12f");

    std::vector<ScreenResize> resizes;
    struct Step {
        int columns, rows;
        int cursor_row, cursor_col;
    };
    for (const Step s : {Step{120, 40, 38, 91}, Step{60, 20, 19, 32}}) {
        SCOPED_TRACE(std::to_string(s.columns) + "x" + std::to_string(s.rows));
        const std::size_t from = q.output().size();
        resizes.push_back({from, s.columns, s.rows});
        q.resize(s.columns, s.rows);
        const std::string divider(static_cast<std::size_t>(s.columns - 1), '-');
        ASSERT_TRUE(q.wait_for_output(divider, from));
        const std::string cursor =
            "\x1b[" + std::to_string(s.cursor_row) + ";" + std::to_string(s.cursor_col) + "f";
        ASSERT_TRUE(q.wait_for_output(cursor, from));

        ScreenView v = view_screen(q.output(), 80, 24, resizes);
        ASSERT_TRUE(v.ok);
        const int row = s.rows - 3;
        const int width = s.columns - 1;
        EXPECT_EQ(v.row(row), divider);
        EXPECT_EQ(v.row(row + 1), typed.substr(0, static_cast<std::size_t>(width)));
        EXPECT_EQ(v.row(row + 2), typed.size() > static_cast<std::size_t>(width)
                                      ? typed.substr(static_cast<std::size_t>(width))
                                      : "");
        EXPECT_EQ(v.cursor_row, s.cursor_row);
        EXPECT_EQ(v.cursor_col, s.cursor_col);
    }
    // Nothing typed was lost, and typing goes on at the cursor.
    q.type("X\r");
    EXPECT_TRUE(server.wait_for_text(typed.substr(0, 90) + "X" + typed.substr(90) + "\r\n"));
}

// A server line of `length` characters numbered `n`, so that every row of it is its own.
std::string numbered_line(int n, std::size_t length) {
    std::string text = "line " + std::to_string(n) + " ";
    for (std::size_t i = 0; text.size() < length; ++i)
        text += static_cast<char>('a' + (n + i) % 26);
    return text.substr(0, length);
}

// The rows `lines` take on a screen `columns` wide.
std::vector<std::string> wrapped(const std::vector<std::string>& lines, int columns) {
    std::vector<std::string> rows;
    const std::size_t width = static_cast<std::size_t>(columns);
    for (const std::string& line : lines)
        for (std::size_t at = 0; at == 0 || at < line.size(); at += width)
            rows.push_back(line.substr(at, width));
    return rows;
}

// Waits until the screen shows `wanted` (a player's view: every byte played, resizes at their
// places), reading whatever the client writes meanwhile; returns the last view.
template <typename Wanted>
ScreenView settled_view(PtyProcess& q, int columns, int rows,
                        const std::vector<ScreenResize>& resizes, Wanted&& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        ScreenView v = view_screen(q.output(), columns, rows, resizes);
        if ((v.ok && wanted(v)) || std::chrono::steady_clock::now() > deadline) return v;
        // Any further write ends with the cursor put back on the typed line.
        q.wait_for_output("f", q.mark(), 100ms);
    }
}

TEST(SplitScreenEndToEnd, ResizeRepaintsOutputAreaFromScrollback) {
    struct Case {
        const char* name;
        std::string status;  // a status line template, or none
    };
    for (const Case& c : {Case{"no status line", ""}, Case{"status line", "Ready to fight"}}) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        PtyProcess q;
        start(q, 120, 40);
        connect(q, server);
        split(q);
        if (!c.status.empty()) {
            const std::size_t from = q.output().size();
            q.type("#status {" + c.status + "}\r");
            ASSERT_TRUE(q.wait_for_output("#OK. STATUS LINE IS NOW", from));
            ASSERT_TRUE(q.wait_for_output(c.status + "\x1b[0m", q.output().rfind("#OK. STATUS")));
        }
        // Lengths that wrap differently at each width, some exactly a row of one of them.
        const std::size_t lengths[] = {12, 60, 99, 100, 101, 120, 121, 150, 200, 7, 59};
        std::vector<std::string> sent;
        auto flow = [&](int count) {
            std::string block;
            for (int i = 0; i < count; ++i) {
                const int n = static_cast<int>(sent.size());
                sent.push_back(numbered_line(n, lengths[static_cast<std::size_t>(n) % 11]));
                block += sent.back() + "\r\n";
            }
            server.send(block);
        };
        std::size_t from = q.output().size();
        flow(60);
        ASSERT_TRUE(q.wait_for_output(sent.back() + "\r\n", from));
        type_shown(q, "say half typ", "half typ");

        std::vector<ScreenResize> resizes;
        struct Size {
            int columns, rows;
        };
        for (const Size size : {Size{100, 30}, Size{120, 40}, Size{60, 20}}) {
            SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
            resizes.push_back({q.mark(), size.columns, size.rows});
            q.resize(size.columns, size.rows);
            // Text goes on arriving while the client takes in the new size.
            flow(3);
            const int divider_row = size.rows - 3;
            const int status_rows = c.status.empty() ? 0 : 1;
            const int area = divider_row - 1 - status_rows;
            // The newest lines fill the area up to the empty row where output goes on.
            std::vector<std::string> expected = wrapped(sent, size.columns);
            expected.erase(expected.begin(), expected.end() - (area - 1));
            expected.push_back("");
            const std::string divider(static_cast<std::size_t>(size.columns - 1), '-');
            auto shown = [&](const ScreenView& v) {
                for (int r = 1; r <= area; ++r)
                    if (v.row(r) != expected[static_cast<std::size_t>(r - 1)]) return false;
                return v.row(divider_row) == divider && v.row(divider_row + 1) == "say half typ" &&
                       v.cursor_row == divider_row + 1 && v.cursor_col == 13;
            };
            const ScreenView v = settled_view(q, 120, 40, resizes, shown);
            ASSERT_TRUE(v.ok);
            for (int r = 1; r <= area; ++r)
                EXPECT_EQ(v.row(r), expected[static_cast<std::size_t>(r - 1)]) << "row " << r;
            if (status_rows) {
                EXPECT_EQ(v.row(divider_row - 1), c.status);
            }
            EXPECT_EQ(v.row(divider_row), divider);
            EXPECT_EQ(v.row(divider_row + 1), "say half typ");
            for (int r = divider_row + 2; r <= size.rows; ++r)
                EXPECT_EQ(v.row(r), "") << "row " << r;
            EXPECT_EQ(v.cursor_row, divider_row + 1);
            EXPECT_EQ(v.cursor_col, 13);
        }
        q.type("ed\r");
        EXPECT_TRUE(server.wait_for_text("say half typed\r\n"));
    }
}

TEST(SplitScreenEndToEnd, UnboundKeyMessageGoesToTheOutputArea) {
    LoopbackServer server;
    PtyProcess q;
    start(q, 80, 24);
    connect(q, server);
    split(q);
    std::size_t from = q.output().size();
    server.send("Welcome.\r\n");
    ASSERT_TRUE(q.wait_for_output("Welcome.\r\n", from));
    type_shown(q, "abc", "abc");
    const std::string message = "I don't handle extended keys!!!";
    // F5, bound to nothing: standard error would write the message on the typed line.
    type_shown(q, "\x1b[15~", message);
    type_shown(q, "def", "def");
    EXPECT_EQ(q.error_output(), "");

    ScreenView v = view_screen(q.output(), 80, 24);
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.row(19), message);
    // The prompt #split left stands where output went on.
    EXPECT_EQ(v.row(18), "> Welcome.");
    EXPECT_EQ(v.row(20), "");
    EXPECT_EQ(v.row(21), DIVIDER_80);
    EXPECT_EQ(v.row(22), "abcdef");
    EXPECT_EQ(v.cursor_row, 22);
    EXPECT_EQ(v.cursor_col, 7);

    // The message is output like any other: server text goes on below it, and a resize keeps it.
    from = q.output().size();
    server.send("The orc arrives.\r\n");
    ASSERT_TRUE(q.wait_for_output("The orc arrives.\r\n", from));
    const std::vector<ScreenResize> resizes = {{q.mark(), 70, 22}};
    q.resize(70, 22);
    v = settled_view(q, 80, 24, resizes, [](const ScreenView& s) {
        return s.row(19) == std::string(69, '-') && s.cursor_row == 20 && s.cursor_col == 7;
    });
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.row(15), "> Welcome.");
    EXPECT_EQ(v.row(16), message);
    EXPECT_EQ(v.row(17), "The orc arrives.");
    EXPECT_EQ(v.row(18), "");
    EXPECT_EQ(v.row(20), "abcdef");

    q.type("\r");
    EXPECT_TRUE(server.wait_for_text("abcdef\r\n"));
}

TEST(SplitScreenEndToEnd, ResizeInPlainModeRedrawsNothing) {
    PtyProcess q;
    start(q, 80, 24);
    type_shown(q, "abc", "abc");
    const std::size_t from = q.output().size();
    q.resize(100, 30);
    // The new width shows once split mode starts.
    q.type("\x15#split\r");
    ASSERT_TRUE(q.wait_for_output(std::string(99, '-'), from));
    const std::string out = q.output().substr(from);
    EXPECT_EQ(out.substr(0, 8), "\n#split\n");
}

// The bytes of an 80x24 session typed in ASCII without the new keys: today's bytes, with the
// scrolling region set by #split and reset by #unsplit as the only additions.
TEST(SplitScreenEndToEnd, ExactBytesAt80x24) {
    LoopbackServer server;
    PtyProcess q;
    start(q, 80, 24);
    connect(q, server);
    std::size_t from = q.output().size();
    q.type("#split\r");
    ASSERT_TRUE(q.wait_for_output("\x1b[u> \x1b[s\x1b[22;1f", from));
    type_shown(q, "looK", "looK");
    type_shown(q, "\x7fk\r", "\x1b[22;1f\x1b[K");
    ASSERT_TRUE(server.wait_for_text("look\r\n"));
    server.send("You see a room.\r\n");
    ASSERT_TRUE(q.wait_for_output("You see a room.\r\n\x1b[s\x1b[22;1f", from));
    q.type("#unsplit\r");
    ASSERT_TRUE(q.wait_for_output("\x1b[2J> ", from));

    const std::string REGION = "\x1b[1;20r";
    const std::string REGION_RESET = "\x1b[r";
    const std::string expected = std::string("#split") + "\n\r" + "\x1b[2J" + REGION +
                                 "\x1b[21;1f" + DIVIDER_80 + "\x1b[20;1f\x1b[s" + "\x1b[22;1f" +
                                 "\x1b[u#Ok, split screen activated.\n\r\x1b[s\x1b[22;1f" +
                                 "\x1b[u> \x1b[s\x1b[22;1f" + "looK" + "\b \b" + "k" +
                                 "\x1b[ulook\n\r\x1b[s\x1b[22;1f" + "\x1b[22;1f\x1b[K" +
                                 "\x1b[uYou see a room.\r\n\x1b[s\x1b[22;1f" + "#unsplit" +
                                 "\x1b[u#unsplit\n\r\x1b[s\x1b[22;1f" + "\x1b[22;1f\x1b[K" +
                                 REGION_RESET + "\x1b[0m\x1b[2J> ";
    EXPECT_EQ(q.output().substr(from), expected);
}

TEST(SplitScreenEndToEnd, ExitPathsResetTheRegionFirst) {
    struct Case {
        const char* name;
        int signal_number;  // 0: type #end
    };
    for (const Case c : {Case{"#end", 0}, Case{"SIGTERM", SIGTERM}, Case{"SIGHUP", SIGHUP}}) {
        SCOPED_TRACE(c.name);
        PtyProcess q;
        start(q, 80, 24);
        split(q);
        const std::size_t from = q.output().size();
        if (c.signal_number)
            q.send_signal(c.signal_number);
        else
            q.type("#end\r");
        EXPECT_EQ(q.wait_exit(), 0);
        const std::string out = q.output().substr(from);
        const std::size_t reset = out.find("\x1b[r");
        ASSERT_NE(reset, std::string::npos);
        EXPECT_LT(reset, out.find("QUORLE is dead!"));
        // Nothing but the echo of #end comes before it.
        EXPECT_EQ(out.substr(0, reset).find("\x1b[2J"), std::string::npos);
        EXPECT_EQ(out.substr(0, reset).find("\x1b"
                                            "c"),
                  std::string::npos);
        ScreenView v = view_screen(q.output(), 80, 24);
        ASSERT_TRUE(v.ok);
        EXPECT_NE(v.find("QUORLE is dead!"), 0);
        EXPECT_TRUE(q.terminal_restored());
    }
}

TEST(UnicodeEndToEnd, BackspaceTakesWholeCharactersUnderUtf8) {
    struct Case {
        const char* locale;
        std::string sent;
    };
    // Under a C locale bytes stay characters: one backspace takes one byte, as always.
    for (const Case& c : {Case{"C.UTF-8", "\xc3\xa9\xe6\x97\xa5\r\n"},
                          Case{"C", "\xc3\xa9\xe6\x97\xa5\xe6\x9c\r\n"}}) {
        SCOPED_TRACE(c.locale);
        LoopbackServer server;
        PtyProcess q;
        start(q, 80, 24, c.locale);
        connect(q, server);
        type_shown(q, "\xc3\xa9\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x9c\xac");
        q.type("\x7f\r");
        EXPECT_TRUE(server.wait_for_text(c.sent));
        EXPECT_EQ(server.received().find(c.sent), 0u);
    }
}

TEST(UnicodeEndToEnd, WideCharactersWrapWholeInSplitMode) {
    LoopbackServer server;
    PtyProcess q;
    start(q, 80, 24, "C.UTF-8");
    connect(q, server);
    split(q);
    std::string wide;
    for (int i = 0; i < 50; ++i)
        wide += "\xe6\x97\xa5";  // 50 characters of two columns each
    type_shown(q, wide + "!", "!");
    ScreenView v = view_screen(q.output(), 80, 24);
    ASSERT_TRUE(v.ok);
    // 39 fit in 79 columns; the 40th does not fit in the last one and starts the next row.
    EXPECT_EQ(v.row(22), wide.substr(0, 39 * 3));
    EXPECT_EQ(v.row(23), wide.substr(39 * 3) + "!");
    EXPECT_EQ(v.cursor_row, 23);
    EXPECT_EQ(v.cursor_col, 24);
    // Left twice puts the cursor on the last wide character.
    type_shown(q, "\x1b[D\x1b[D", "\x1b[23;21f");
    q.type("\x1b[3~\r");
    EXPECT_TRUE(server.wait_for_text(wide.substr(0, 49 * 3) + "!\r\n"));
}

TEST(CommandLineEndToEnd, HelpVersionAndUnknownOptions) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out, err;
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: quorle [-v] [--reader] [FILE]", ""},
        {{"--version"}, 0, "quorle 1.0.0\n", ""},
        {{"-x"}, 2, "", "unknown option '-x'"},
        {{"-v", "--help"}, 2, "", "unknown option '--help'"},
        {{"file.rc", "-q"}, 2, "", "Usage: quorle [-v] [--reader] [FILE]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        PtyProcess q;
        ASSERT_TRUE(q.start(c.arguments));
        EXPECT_EQ(q.wait_exit(), c.status);
        if (!c.out.empty()) {
            EXPECT_NE(q.output().find(c.out), std::string::npos);
        }
        if (!c.err.empty()) {
            EXPECT_NE(q.error_output().find(c.err), std::string::npos);
        }
        EXPECT_EQ(q.output().find("Q U O R L E"), std::string::npos);
        if (c.status == 2) {
            EXPECT_EQ(q.output(), "");
        }
    }
}

}  // namespace quorle::test
