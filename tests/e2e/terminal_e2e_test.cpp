// The terminal belongs to the player: a hostile server's escape sequences, a terminal's answers
// and the modes left behind at the exit, through a real pseudo-terminal and loopback server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "e2e/e2e_fixture.h"
#include "e2e/screen_view.h"

namespace quorle::test {
namespace {

const std::string ESC = "\x1b";
const std::string ST = ESC + "\\";
const std::string DIVIDER_80(79, '-');

// Everything a hostile server tried: clipboard, title, a title report and a cursor report
// (which a terminal answers by typing), DCS, a terminal reset, a scrolling region, modes, C1
// controls in UTF-8 and as bytes, and a bell flood.
const std::string HOSTILE =
    "red " + ESC + "[31mtext" + ESC + "[0m\r\n" + ESC + "]52;c;cm0gLXJmIH4K\x07" + ESC +
    "]2;;#system touch X;" + ST + ESC + "[21t" + ESC + "[6n" + ESC + "P1$qm" + ST + ESC + "c" +
    ESC + "[1;24r" + ESC + "[?1049h" + ESC + "[?25l" + ESC + "[?1000h" + ESC + "[?2004h" + ESC +
    "[30;40m" + "\xc2\x9b" + "6n\x9b" + "21t" + "\x07\x07\x07\x07" + "end of it\r\n";

class TerminalE2e : public E2eTest {
  protected:
    LoopbackServer server;

    void connect() {
        start();
        open_session(server, "x", 1);
    }
    // The server sends `text`; waits until `last` has been shown.
    std::string shown(const std::string& text, const std::string& last) {
        const std::size_t from = q.mark();
        server.send(text);
        EXPECT_TRUE(q.wait_for_output(last, from));
        return q.output().substr(from);
    }
};

TEST_F(TerminalE2e, HostileSequencesNeverReachTheTerminal) {
    connect();
    const std::string out = shown(HOSTILE, "end of it\r\n");
    EXPECT_EQ(out, "red " + ESC + "[31mtext" + ESC + "[0m\r\n" + ESC + "[30;40m" + "6n21t" +
                       "\x07" + "end of it\r\n");
}

TEST_F(TerminalE2e, RawModePassesThemAndSaysWhatItRisks) {
    connect();
    // Each answer is waited for up to its prompt, so no prompt lands among the server's text.
    ASSERT_TRUE(line("#terminal raw", "ASK THE TERMINAL QUESTIONS.\n\r> "));
    const std::string out = shown(HOSTILE, "end of it\r\n");
    EXPECT_EQ(out, HOSTILE);
    ASSERT_TRUE(line("#terminal", "#TERMINAL OF SESSION 'x' IS RAW."));
    ASSERT_TRUE(line("#terminal safe", "#OK. SESSION 'x' SHOWS ONLY TEXT AND COLOURS.\n\r> "));
    EXPECT_EQ(shown(ESC + "[2Jagain\r\n", "again\r\n"), "again\r\n");
}

// A terminal answers the title and cursor reports by writing to the keyboard: none of it is
// typed, no message is shown, and Enter sends only what the player typed.
TEST_F(TerminalE2e, TerminalAnswersAreNeverTyped) {
    connect();
    const std::size_t from = q.mark();
    q.type("lo");
    ASSERT_TRUE(q.wait_for_output("lo", from));
    q.type(ESC + "]l;#system touch X;" + ST + ESC + "[12;40R" + ESC + "[?64;1;2;6;22c");
    q.type("ok\r");
    ASSERT_TRUE(server.wait_for_text("look\r\n"));
    // An answer on an empty line, then a key of the player's.
    q.type(ESC + "]l;bye;#end;" + ST + ESC + "[24;1R");
    q.type("s\r");
    ASSERT_TRUE(server.wait_for_text("look\r\ns\r\n"));
    ASSERT_TRUE(line("#showme {[finished]}", "\n\r[finished]"));
    EXPECT_EQ(server.received(), "look\r\ns\r\n");
    EXPECT_EQ(q.output().substr(from).find("system"), std::string::npos);
    EXPECT_EQ(q.output().substr(from).find("#end"), std::string::npos);
    EXPECT_EQ(q.error_output().find("extended keys"), std::string::npos);
    struct stat info;
    EXPECT_NE(::stat((q.cwd() + "/X").c_str(), &info), 0);
    EXPECT_TRUE(q.running());
}

// A raw session's server set modes; each way out undoes them before the farewell.
TEST(TerminalExitE2e, ModesResetAtEveryExit) {
    struct Case {
        const char* name;
        int signal_number;  // 0: type `keys`
        const char* keys;
        const char* farewell;
    };
    const Case cases[] = {
        {"#end", 0, "#end\r", "QUORLE is dead!"},  {"#zap", 0, "#zap\r#zap\r", "QUORLE is dead!"},
        {"SIGINT", SIGINT, "", "QUORLE is dead!"}, {"SIGTERM", SIGTERM, "", "QUORLE is dead!"},
        {"SIGHUP", SIGHUP, "", "QUORLE is dead!"},
    };
    const std::string modes = ESC + "[?1049h" + ESC + "[?25l" + ESC + "[?1002h" + ESC + "[?1006h" +
                              ESC + "[?2004h" + ESC + "[3;10r" + ESC + "[30;40m";
    const std::string reset = ESC + "[?1049l" + ESC + "7" + ESC + "[r" + ESC + "8" + ESC + "[?25h" +
                              ESC + "[?1000l" + ESC + "[?1002l" + ESC + "[?1003l" + ESC +
                              "[?1006l" + ESC + "[?1015l" + ESC + "[?2004l" + ESC + "[0m";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        PtyProcess q;
        ASSERT_TRUE(q.start());
        ASSERT_TRUE(q.wait_for_output("Thanks to every MUD"));
        q.type("#session {x} {" + server.address() + "}\r");
        ASSERT_TRUE(server.wait_for_connections(1));
        std::size_t from = q.mark();
        q.type("#terminal raw\r");
        ASSERT_TRUE(q.wait_for_output("#RISK", from));
        from = q.mark();
        server.send(modes + "drawn\r\n");
        ASSERT_TRUE(q.wait_for_output("drawn\r\n", from));
        from = q.mark();
        if (c.signal_number)
            q.send_signal(c.signal_number);
        else
            q.type(c.keys);
        EXPECT_EQ(q.wait_exit(), 0);
        const std::string out = q.output().substr(from);
        const std::size_t at = out.find(reset);
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_LT(at, out.find(c.farewell));
        EXPECT_TRUE(q.terminal_restored());
    }
}

// Without raw text nothing but the colours is reset: the shell's screen stays where it is.
TEST(TerminalExitE2e, SafeSessionExitOnlyResetsColours) {
    LoopbackServer server;
    PtyProcess q;
    ASSERT_TRUE(q.start());
    ASSERT_TRUE(q.wait_for_output("Thanks to every MUD"));
    q.type("#session {x} {" + server.address() + "}\r");
    ASSERT_TRUE(server.wait_for_connections(1));
    std::size_t from = q.mark();
    server.send(HOSTILE);
    ASSERT_TRUE(q.wait_for_output("end of it\r\n", from));
    from = q.mark();
    q.type("#end\r");
    EXPECT_EQ(q.wait_exit(), 0);
    const std::string out = q.output().substr(from);
    // The echo's line end, the session's end, then the reset and the farewell.
    const std::size_t at = out.find(ESC + "[0mQUORLE suffers");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(0, at).find(ESC), std::string::npos) << out;
}

struct LayoutCase {
    const char* name;
    bool raw;
};

class SplitLayoutE2e : public TerminalE2e, public ::testing::WithParamInterface<LayoutCase> {};

// A server's scrolling region and terminal reset leave the divider, the typed line and the
// output area where they were; in raw mode they are drawn again.
TEST_P(SplitLayoutE2e, SurvivesRegionAndReset) {
    const bool raw = GetParam().raw;
    connect();
    ASSERT_TRUE(line("#split", "#Ok, split screen activated."));
    if (raw) {
        ASSERT_TRUE(line("#terminal raw", "#RISK"));
    }
    shown("before\r\n" + ESC + "[1;24r" + ESC + "cafter\r\n", "after\r\n");
    std::size_t from = q.mark();
    q.type("typed");
    ASSERT_TRUE(q.wait_for_output("typed", from));
    const std::string more = "later " + ESC + "[1;24r" + "\r\n";
    shown(more + more + "last\r\n", "last\r\n");

    if (!raw) {
        // Nothing of it reached the terminal: the text simply scrolls on.
        ScreenView v = view_screen(q.output(), 80, 24);
        ASSERT_TRUE(v.ok);
        EXPECT_EQ(v.row(21), DIVIDER_80);
        EXPECT_EQ(v.row(22), "typed");
        EXPECT_EQ(v.row(19), "last");
        EXPECT_EQ(v.row(18), "later");
        EXPECT_EQ(v.row(17), "later");
        EXPECT_EQ(v.find("after"), 16);
        EXPECT_EQ(v.cursor_row, 22);
        EXPECT_EQ(v.cursor_col, 6);
    }

    // Later output scrolls above the divider only, and the typed line is intact.
    std::string flood;
    for (int i = 0; i < 30; ++i)
        flood += "flood " + std::to_string(i) + "\r\n";
    shown(flood, "flood 29\r\n\x1b[s\x1b[22;6f");
    ScreenView v = view_screen(q.output(), 80, 24);
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.row(21), DIVIDER_80);
    EXPECT_EQ(v.row(22), "typed");
    EXPECT_EQ(v.row(20), "");
    EXPECT_EQ(v.row(19), "flood 29");
    EXPECT_EQ(v.row(1), "flood 11");
    EXPECT_EQ(v.cursor_row, 22);
    EXPECT_EQ(v.cursor_col, 6);
    q.type("\r");
    ASSERT_TRUE(server.wait_for_text("typed\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Modes, SplitLayoutE2e,
                         ::testing::Values(LayoutCase{"Safe", false}, LayoutCase{"Raw", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorle::test
