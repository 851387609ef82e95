// The terminal stage inside a session: what the screen, the scrollback and each log get,
// #terminal, the split screen after raw text, and what every exit writes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "app/startup.h"
#include "base/screen.h"
#include "session/relay_fixture.h"
#include "support/scratch_dir.h"
#include "terminal/terminal_filter.h"
#include "triggers/lists.h"

namespace quorle::test {
namespace {

// Byte 0x1b, which opens each terminal control sequence in the expected strings below.
const std::string ESC = "\x1b";
// Follows the confirmation whenever raw is chosen, for one session or as the default for new ones.
// The confirmations of safe end without it.
const std::string RISK =
    "#RISK: THE SERVER CAN MOVE THE CURSOR, CLEAR OR RESET THE SCREEN, CHANGE TERMINAL MODES, "
    "SET THE WINDOW TITLE AND YOUR CLIPBOARD, AND ASK THE TERMINAL QUESTIONS.\n\r";

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Drains the output of opening the session, so that the first t.out() in a test returns just what
// that test caused.
class TerminalSession : public RelayTest {
  protected:
    Session* a = nullptr;
    void SetUp() override {
        a = open("a");
        t.out();
    }
};

// Mixes sequences a server can send: a window title, colours, the alternate screen and a DCS
// query. In safe mode only the text "ab", "red" and the two colour codes may survive, which makes
// one line enough to check each destination.
const std::string HOSTILE_LINE = "a" + ESC + "]2;title\x07" + "b" + ESC + "[31mred" + ESC + "[0m" +
                                 ESC + "[?1049h" + ESC + "P1$qm" + ESC + "\\" + "\r\n";

TEST_F(TerminalSession, ScreenScrollbackAndShownLogsGetWhatWasShownTrafficLogTheBytes) {
    ScratchDir scratch{"terminal_logs"};
    struct Case {
        const char* words;
        std::string logged;
    };
    const Case cases[] = {
        // The traffic log as it always was: the bytes without CR.
        {"", "a" + ESC + "]2;title\x07" + "b" + ESC + "[31mred" + ESC + "[0m" + ESC + "[?1049h" +
                 ESC + "P1$qm" + ESC + "\\" + "\n"},
        // The shown lines: the prompt the text joined, then what was shown of it.
        {"ansi ", "> #OK. LOGGING.....\n> ab" + ESC + "[31mred" + ESC + "[0m\n"},
    };
    // Both cases write to the same x.log, so the second can match only if starting a log replaces
    // the earlier contents.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        const std::string file = scratch.path().string() + "/x.log";
        t.type(std::string("#log ") + c.words + file);
        t.out();
        EXPECT_EQ(deliver(a, HOSTILE_LINE), 0);
        EXPECT_EQ(t.out(), "ab" + ESC + "[31mred" + ESC + "[0m\r\n");
        // The scrollback line carries the prompt "> " that the text joined and no line end,
        // whereas the screen received just the new text and its CR LF.
        EXPECT_EQ(a->scrollback.text(a->scrollback.lines.end() - 1),
                  "> ab" + ESC + "[31mred" + ESC + "[0m");
        // A bare #log ends the logging, so the file must be complete by the time it is read back.
        t.type("#log");
        EXPECT_EQ(read_all(file), c.logged);
    }
    t.type("#log html " + scratch.path().string() + "/x.html");
    EXPECT_EQ(deliver(a, HOSTILE_LINE), 0);
    t.type("#log");
    const std::string page = read_all(scratch.path().string() + "/x.html");
    // The colour code becomes a span, with "ab" directly before it, so the removed title leaves no
    // gap in the text.
    EXPECT_NE(page.find("ab<span style=\"color:#cd0000;\">red</span>"), std::string::npos) << page;
    // The search starts at <pre> because the head of an HTML page may hold the word title on its
    // own account.
    EXPECT_EQ(page.find("title", page.find("<pre>")), std::string::npos);
    EXPECT_EQ(page.find("1049"), std::string::npos);
}

TEST_F(TerminalSession, TriggersSeeOnlyWhatIsShown) {
    t.type("#action {^%0} {said %0}");
    // The title text holds a command between semicolons. If %0 captured it, the action would pass
    // it on to the command parser; with the sequence removed before matching, the capture is just
    // "xy".
    EXPECT_EQ(deliver(a, "x" + ESC + "]0;;#system touch X;" + ESC + "\\" + "y\r\n"), 0);
    // "said xy" and its CR LF are nine bytes, the amount asked for.
    EXPECT_EQ(received(9).substr(0, 9), "said xy\r\n");
}

TEST_F(TerminalSession, TerminalCommand) {
    struct Case {
        const char* line;
        std::string out;
    };
    const Case cases[] = {
        {"#terminal",
         "#TERMINAL OF SESSION 'a' IS SAFE.\n\r#TERMINAL OF NEW SESSIONS IS SAFE.\n\r> "},
        {"#terminal raw",
         "#OK. SESSION 'a' PASSES ITS ESCAPE SEQUENCES TO THE TERMINAL.\n\r" + RISK + "> "},
        {"#terminal",
         "#TERMINAL OF SESSION 'a' IS RAW.\n\r#TERMINAL OF NEW SESSIONS IS SAFE.\n\r> "},
        {"#terminal SAFE", "#OK. SESSION 'a' SHOWS ONLY TEXT AND COLOURS.\n\r> "},
        {"#terminal loud", "#TERMINAL IS EITHER raw OR safe.\n\r> "},
        {"#terminal default", "#TERMINAL OF NEW SESSIONS IS SAFE.\n\r> "},
        {"#terminal default raw",
         "#OK. NEW SESSIONS PASS THEIR ESCAPE SEQUENCES TO THE TERMINAL.\n\r" + RISK + "> "},
        {"#terminal",
         "#TERMINAL OF SESSION 'a' IS SAFE.\n\r#TERMINAL OF NEW SESSIONS IS RAW.\n\r> "},
        {"#terminal default safe", "#OK. NEW SESSIONS SHOW ONLY TEXT AND COLOURS.\n\r> "},
    };
    // The rows share one session and run in order, so each starts from the mode the rows before it
    // left. A bare #terminal after a change reads that change back.
    for (const Case& c : cases) {
        t.type(c.line);
        EXPECT_EQ(t.out(), c.out) << c.line;
    }
    // The row with SAFE in capitals put this session back, and the later changes of the default
    // did not touch it.
    EXPECT_FALSE(a->terminal.raw);
    // A session takes the default when it is opened: the new one is raw, while the one already
    // open keeps its own mode.
    t.type("#terminal default raw");
    Session* b = open("b", 1);
    EXPECT_TRUE(b->terminal.raw);
    EXPECT_FALSE(a->terminal.raw);
}

TEST_F(TerminalSession, ReconnectKeepsTheMode) {
    t.type("#terminal raw");
    t.type("#zap");
    t.type("#reconnect");
    ASSERT_TRUE(server.wait_for_connections(2));
    // The session is looked up by name once the server has seen a second connection, rather than
    // through the pointer kept by SetUp.
    Session* again = find_session(client, "a");
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->terminal.raw);
}

TEST(TerminalCommandWithoutSession, SetsTheDefault) {
    TestClient t;
    // Without a session the plain word sets the default, as "default raw" does inside one.
    t.type("#terminal raw");
    EXPECT_EQ(t.out(),
              "#OK. NEW SESSIONS PASS THEIR ESCAPE SEQUENCES TO THE TERMINAL.\n\r" + RISK + "> ");
    EXPECT_TRUE(t.client.new_sessions.terminal_raw);
}

// A raw server's region and reset are followed by the layout drawn again; safe text needs none.
TEST_F(TerminalSession, SplitLayoutDrawnAgainAfterRawText) {
    t.type("#split 10");
    t.type("#terminal raw");
    t.out();
    EXPECT_EQ(deliver(a, "x" + ESC + "[1;24r" + ESC + "c\r\n"), 0);
    const std::string divider(79, '-');
    // The raw bytes go out at the restored output position, then the cursor returns to input row
    // 11. The redraw follows: origin mode off, scrolling limited to rows 1 to 9, the divider on
    // row 10, the output position saved at row 9, and everything from row 11 down cleared.
    EXPECT_EQ(t.out(), "\x1b[ux" + ESC + "[1;24r" + ESC + "c\r\n\x1b[s\x1b[11;1f" + ESC + "[?6l" +
                           ESC + "[1;9r" + ESC + "[10;1f" + divider + ESC + "[9;1f" + ESC + "[s" +
                           ESC + "[11;1f" + ESC + "[J" + ESC + "[11;1f");
    // The redraw saved the output position at the start of row 9, so the column the client keeps
    // must agree with it.
    EXPECT_EQ(client.screen.output_column, 1);
    // Colours alone leave the layout as it is.
    EXPECT_EQ(deliver(a, ESC + "[31mred\r\n"), 0);
    EXPECT_EQ(t.out(), "\x1b[u" + ESC + "[31mred\r\n\x1b[s\x1b[11;1f");
    t.type("#terminal safe");
    t.out();
    // The same region and reset sequences are removed in safe mode, so nothing has disturbed the
    // layout and no redraw follows.
    EXPECT_EQ(deliver(a, "y" + ESC + "[1;24r" + ESC + "c\r\n"), 0);
    EXPECT_EQ(t.out(), "\x1b[uy\r\n\x1b[s\x1b[11;1f");
}

namespace mode = terminal_mode;

TEST(ScreenModeReset, UndoesWhatWasSet) {
    struct Case {
        const char* name;
        bool split;
        bool keypad;
        unsigned modes;
        std::string out;
    };
    // Setting a scroll region also homes the cursor, so plain mode wraps ESC [r in a save and
    // restore (ESC 7, ESC 8). Split mode sends ESC [r even with no mode bits set, without saving
    // the cursor, and omits the final colour reset.
    const Case cases[] = {
        {"Nothing", false, false, 0, ESC + "[0m"},
        {"Split", true, false, 0, ESC + "[r"},
        {"Keypad", false, true, 0, ESC + ">" + ESC + "[0m"},
        {"RegionInPlainMode", false, false, mode::SCROLL_REGION,
         ESC + "7" + ESC + "[r" + ESC + "8" + ESC + "[0m"},
        {"RegionInSplitMode", true, false, mode::SCROLL_REGION, ESC + "[r"},
        {"Everything", false, false, ~0u,
         ESC + "[?1049l" + ESC + "[?6l" + ESC + "7" + ESC + "[r" + ESC + "8" + ESC + "[?25h" + ESC +
             "[?1000l" + ESC + "[?1002l" + ESC + "[?1003l" + ESC + "[?1006l" + ESC + "[?1015l" +
             ESC + "[?1004l" + ESC + "[?2004l" + ESC + "[?1l" + ESC + ">" + ESC + "[0m"},
        {"EverythingSplit", true, false, ~0u,
         ESC + "[?1049l" + ESC + "[?6l" + ESC + "[r" + ESC + "[?25h" + ESC + "[?1000l" + ESC +
             "[?1002l" + ESC + "[?1003l" + ESC + "[?1006l" + ESC + "[?1015l" + ESC + "[?1004l" +
             ESC + "[?2004l" + ESC + "[?1l" + ESC + ">"},
    };
    for (const Case& c : cases) {
        TestClient t;
        t.client.screen.split_active = c.split;
        t.client.screen.keypad_application = c.keypad;
        t.client.screen.server_modes = c.modes;
        EXPECT_EQ(screen_mode_reset(t.client), c.out) << c.name;
    }
}

// Every exit writes it first: the signals', #end's and the fatal error's.
TEST(ScreenModeReset, EveryExitWritesItFirst) {
    // CURSOR_HIDDEN accounts for the first sequence and MOUSE for the next five; the colour reset
    // comes last because the screen is not split.
    const std::string reset = ESC + "[?25h" + ESC + "[?1000l" + ESC + "[?1002l" + ESC + "[?1003l" +
                              ESC + "[?1006l" + ESC + "[?1015l" + ESC + "[0m";
    for (int exit_kind = 0; exit_kind < 3; ++exit_kind) {
        TestClient t;
        t.client.screen.server_modes = mode::CURSOR_HIDDEN | mode::MOUSE;
        // Each exit surfaces here as a ProcessExit exception, so the test process survives it and
        // FAIL is reached only when the call returns.
        try {
            if (exit_kind == 0) quit_on_signal(t.client);
            if (exit_kind == 1) t.type("#end");
            if (exit_kind == 2) fatal_error(t.client, "socket");
            FAIL() << "no exit";
        } catch (const ProcessExit&) {
        }
        // Only the start of the output is compared, since each exit may write its own text
        // afterwards.
        EXPECT_EQ(t.out().substr(0, reset.size()), reset) << exit_kind;
    }
}

}  // namespace
}  // namespace quorle::test
