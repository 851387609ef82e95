/*
 * Types command lines into a test client and compares the exact text that comes back, then checks
 * what the command left behind: switches, counts, the session list, or the bytes a loopback server
 * received. Reading the output also empties it, so each comparison covers just the text since the
 * previous read, and tests call t.out() on its own to drop confirmations they don't care about.
 * Within a test the typed lines build on each other, so their order matters; the two table-driven
 * tests make a new client for each row instead. Commands that end the client surface as a
 * ProcessExit exception, which lets a test go on to inspect the output and the exit status.
 */
#include "files/small_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/limits.h"
#include "files/files_fixture.h"
#include "interp/switches.h"
#include "triggers/lists.h"

namespace quorle {
namespace {

using test::FilesTest;
using test::LoopbackServer;
using test::TestClient;

// ESC c, the terminal reset.
const std::string RESET = std::string(1, '\x1b') + 'c';

// Printed after COLOUR_RESET both by #end and by #zap without a session. It is compared byte for
// byte, so every line here needs the \n\r order that the screen output uses.
const std::string FAREWELL =
    "QUORLE suffers from bloodlack, and the lack of a beating heart...\n\r"
    "QUORLE is dead! R.I.P.\n\r"
    "Your blood freezes as you hear QUORLE's death cry.\n\r";
// Every exit outside the split screen resets the colours first.
const std::string COLOUR_RESET = "\x1b[0m";

// One row per switch. The accessor returns a reference into whichever client it is given, so a row
// can be applied to a client that is created later, inside the loop.
struct ToggleCase {
    const char* line;
    std::function<int&(Client&)> flag;
    // Value the switch must have in a new client. It has to be 0 or 1, because the loop computes
    // the other state as 1 - start.
    int start;
    const char* first;   // output of the first use
    const char* second;  // output of the second use
};

TEST(Toggles, EachSwitchReportsItsNewState) {
    // The texts must match whole, prompt included: #redraw and #verbatim are followed by "> ", the
    // other four are not.
    const ToggleCase cases[] = {
        {"#speedwalk", [](Client& c) -> int& { return c.switches.speedwalk_on; }, 1,
         "#SPEEDWALK IS NOW OFF.\n\r", "#SPEEDWALK IS NOW ON.\n\r"},
        {"#echo", [](Client& c) -> int& { return c.switches.echo_on; }, 0, "#ECHO IS NOW ON.\n\r",
         "#ECHO IS NOW OFF.\n\r"},
        {"#togglesubs", [](Client& c) -> int& { return c.switches.subs_ignored; }, 0,
         "#SUBSTITUTES ARE NOW IGNORED.\n\r", "#SUBSTITUTES ARE NO LONGER IGNORED.\n\r"},
        {"#presub", [](Client& c) -> int& { return c.switches.presub_on; }, 1,
         "#ACTIONS ARE NO LONGER DONE ON SUBSTITUTED BUFFER.\n\r",
         "#ACTIONS ARE NOW PROCESSED ON SUBSTITUTED BUFFER.\n\r"},
        {"#redraw", [](Client& c) -> int& { return c.switches.redraw_on; }, 0,
         "#Ok. I now redraw input line when text arrives.\n\r> ",
         "#Ok. I no longer redraw the input line.\n\r> "},
        {"#verbatim", [](Client& c) -> int& { return c.switches.verbatim_on; }, 0,
         "#All text is now sent 'as is'.\n\r> ", "#Text is no longer sent 'as is'.\n\r> "},
    };
    for (const ToggleCase& c : cases) {
        // A new client for each row, so that the start value checked next is the real default and
        // not something an earlier row left.
        TestClient t;
        EXPECT_EQ(c.flag(t.client), c.start) << c.line;
        t.type(c.line);
        EXPECT_EQ(t.out(), c.first) << c.line;
        // With #speedwalk, start is 1, so the first use must leave 0 and say OFF, and the second
        // must bring back 1 and say ON.
        EXPECT_EQ(c.flag(t.client), 1 - c.start) << c.line;
        t.type(c.line);
        EXPECT_EQ(t.out(), c.second) << c.line;
        EXPECT_EQ(c.flag(t.client), c.start) << c.line;
    }
}

class SmallCommands : public FilesTest {};

TEST_F(SmallCommands, IgnoreTogglesTheSessionsFlag) {
    // The flag is a field of the session, so with no session open the command can only report that
    // there is nothing to change.
    t.type("#ignore");
    EXPECT_EQ(t.out(), "#No session active => Nothing to ignore!\n\r");
    LoopbackServer server;
    Session* s = add_session(server, "mud");
    t.type("#ignore");
    EXPECT_EQ(t.out(), "#ACTIONS ARE IGNORED FROM NOW ON.\n\r");
    EXPECT_EQ(s->ignore_actions, 1);
    t.type("#ignore");
    EXPECT_EQ(t.out(), "#ACTIONS ARE NO LONGER IGNORED.\n\r");
    EXPECT_EQ(s->ignore_actions, 0);
}

// Kinds are tried in a fixed order and the first whose name starts with the argument wins. "a"
// fits aliases, actions and antisubstitutes and picks aliases; "act" and "an" are long enough to
// reach the other two. A missing argument is a prefix of every name, so it picks aliases as well.
// Upper case does not match.
TEST(Message, TogglesTheFirstKindThatBeginsWithTheArgument) {
    struct Case {
        const char* line;
        int kind;  // -1: none
        const char* output;
    };
    const Case cases[] = {
        {"#message sub", MSG_SUBSTITUTES, "#Ok. messages concerning substitutes are now OFF.\n\r"},
        {"#message an", MSG_ANTISUBSTITUTES,
         "#Ok. messages concerning antisubstitutes are now OFF.\n\r"},
        {"#message", MSG_ALIASES, "#Ok. messages concerning aliases are now OFF.\n\r"},
        {"#message a", MSG_ALIASES, "#Ok. messages concerning aliases are now OFF.\n\r"},
        {"#message act", MSG_ACTIONS, "#Ok. messages concerning actions are now OFF.\n\r"},
        {"#message {hi}", MSG_HIGHLIGHTS, "#Ok. messages concerning highlights are now OFF.\n\r"},
        {"#message v", MSG_VARIABLES, "#Ok. messages concerning variables are now OFF.\n\r"},
        {"#message paths", -1, "#Invalid message type to toggle.\n\r"},
        {"#message pathdirs", -1, "#Invalid message type to toggle.\n\r"},
        {"#message Aliases", -1, "#Invalid message type to toggle.\n\r"},
    };
    for (const Case& c : cases) {
        TestClient t;
        t.type(c.line);
        EXPECT_EQ(t.out(), c.output) << c.line;
        // Looks at every flag, not just the chosen one, to show that nothing else changed. For a
        // refused word kind is -1, which no k equals, so all flags must still be 1.
        for (int k = 0; k < MSG_KIND_COUNT; ++k)
            EXPECT_EQ(t.client.switches.message_flags[k], k == c.kind ? 0 : 1)
                << c.line << " kind " << k;
        // Refused words are left out, since -1 would index outside message_flags.
        if (c.kind >= 0) {
            t.type(c.line);
            EXPECT_NE(t.out().find("are now ON."), std::string::npos) << c.line;
            EXPECT_EQ(t.client.switches.message_flags[c.kind], 1) << c.line;
        }
    }
}

TEST_F(SmallCommands, InfoCountsTheListsOfTheCurrentSession) {
    t.type("#alias {a} {b}");
    t.type("#alias {c} {d}");
    t.type("#action {x} {y}");
    // A gag is counted among the substitutes: with the #substitute on the next line, the listing
    // shows 2.
    t.type("#gag {g}");
    t.type("#substitute {s} {t}");
    t.type("#antisubstitute {n}");
    t.type("#variable {v} {1}");
    t.type("#highlight {red} {h}");
    // The listing has no line for path directions, so this definition must not show up in any
    // count.
    t.type("#pathdir {n} {s}");
    t.type("#echo");
    t.out();
    t.type("#info");
    EXPECT_EQ(t.out(),
              "You have defined the following:\n\r"
              "Actions : 1\n\r"
              "Aliases : 2\n\r"
              "Substitutes : 2\n\r"
              "Antisubstitutes : 1\n\r"
              "Variables : 1\n\r"
              "Highlights : 1\n\r"
              "Echo : 1 (1 - on, 0 - off)    Speedwalking : 1   Redraw: 0\n\r"
              "Toggle Subs: 0   Ignore Actions : 0   PreSub-ing: 1\n\r"
              "> ");

    LoopbackServer server;
    // The new session becomes the current one and starts with empty lists, so the definitions made
    // above no longer count. Echo stays 1 because that switch belongs to the client, whereas
    // Ignore Actions is read from the session.
    add_session(server, "mud");
    t.type("#variable {w} {2}");
    t.type("#ignore");
    t.type("#togglesubs");
    t.out();
    t.type("#info");
    EXPECT_EQ(t.out(),
              "You have defined the following:\n\r"
              "Actions : 0\n\r"
              "Aliases : 0\n\r"
              "Substitutes : 0\n\r"
              "Antisubstitutes : 0\n\r"
              "Variables : 1\n\r"
              "Highlights : 0\n\r"
              "Echo : 1 (1 - on, 0 - off)    Speedwalking : 1   Redraw: 0\n\r"
              "Toggle Subs: 1   Ignore Actions : 1   PreSub-ing: 1\n\r"
              "> ");
}

TEST_F(SmallCommands, ShowmeReplacesReferencesAndFiresActions) {
    LoopbackServer server;
    add_session(server, "mud");
    t.type("#variable {who} {world}");
    t.type("#action {hello %1} {greet %1}");
    t.out();
    // $who is replaced first, giving "hello world". That text then matches the action with %1 as
    // "world", so the server gets "greet world".
    t.type("#showme {hello $who}");
    EXPECT_EQ(t.out(), "hello world\n\r");
    EXPECT_EQ(received_when(server, "greet world\r\n"), "greet world\r\n");
}

TEST_F(SmallCommands, SystemRunsTheShellCommandBetweenTwoMarkedLines) {
    t.type("#system");
    EXPECT_EQ(t.out(), "#EXECUTE WHAT COMMAND?\n\r> ");
    // Without an argument the command stops at its message, and nothing may be handed to the
    // shell.
    EXPECT_TRUE(t.platform.shell_commands.empty());
    // The braces keep the semicolon inside the argument. Exactly one recorded command shows that
    // the line was not split there.
    t.type("#system {ls -l; echo hi}");
    EXPECT_EQ(t.out(), "#OK EXECUTING SHELL COMMAND.\n\r#OK COMMAND EXECUTED.\n\r> ");
    ASSERT_EQ(t.platform.shell_commands.size(), 1u);
    EXPECT_EQ(t.platform.shell_commands[0], "ls -l; echo hi");
}

TEST_F(SmallCommands, CrSendsTwoLineEnds) {
    t.type("#cr");
    EXPECT_EQ(t.out(), "");
    LoopbackServer server;
    add_session(server, "mud");
    // #cr accounts for the first two \r\n and x brings its own, which makes three line ends in
    // all.
    t.type("#cr;x");
    EXPECT_EQ(t.out(), "");
    EXPECT_EQ(received_when(server, "\r\n\r\nx\r\n"), "\r\n\r\nx\r\n");
}

TEST_F(SmallCommands, BellBossVersionWizlist) {
    t.type("#bell");
    EXPECT_EQ(t.out(), "\a");

    // Two keys are queued but #boss may take just one, so one must be left at the end.
    t.platform.keys = {'q', 'r'};
    t.type("#boss");
    std::string boss;
    // The two numbers run in opposite directions: node 0 comes with 50 red nodes, node 49 with 1.
    for (int k = 0; k < 50; ++k)
        boss += "in-order traverse of tree starting from node " + std::to_string(k) +
                " resulted in " + std::to_string(50 - k) + " red nodes\n\n\r";
    EXPECT_EQ(t.out(), boss);
    EXPECT_EQ(t.platform.keys.size(), 1u);

    // The expected text below is built from the same constant and would fit a version of any
    // length, so the length is pinned separately.
    ASSERT_EQ(std::string(VERSION_TEXT).size(), 9u);
    t.type("#version");
    EXPECT_EQ(t.out(), std::string("#You are using QUORLE ") + VERSION_TEXT + "\n\r\n\r> ");

    t.type("#wizlist");
    const std::string out = t.out();
    const std::string frame = std::string(74, '=') + "\n\r";
    EXPECT_EQ(out.rfind(frame, 0), 0u);
    // The last frame must reach exactly to the end of the output, so no prompt may follow it.
    EXPECT_EQ(out.size() - out.rfind(frame), frame.size());
    EXPECT_NE(out.find("\n\r            Enjoy!!!  And keep those suggestions coming in!!\n\r\n\r"
                       "                       The Management...\n\r" +
                       frame),
              std::string::npos);
    std::size_t lines = 0;
    // Steps two characters on each time, past the line end just found.
    for (std::size_t p = out.find("\n\r"); p != std::string::npos; p = out.find("\n\r", p + 2))
        ++lines;
    EXPECT_EQ(lines, 9u);  // eight lines, one of them with a line end of its own
}

TEST_F(SmallCommands, WizlistFollowsTheCurrentSession) {
    LoopbackServer server;
    Session* inactive = add_session(server, "back", false);
    // The command runs in a session that is not the active one, so its text must not reach the
    // screen.
    run_input_line(client, "#wizlist", inactive);
    EXPECT_EQ(t.out(), "");
}

TEST_F(SmallCommands, ZapClosesTheCurrentSessionAndActivatesTheNewest) {
    LoopbackServer server;
    Session* one = add_session(server, "one");
    add_session(server, "two");
    // The session added last is the active one, so #zap closes "two" and "one" takes over.
    t.type("#zap;hello");
    EXPECT_EQ(t.out(),
              "#ZZZZZZZAAAAAAAAPPPP!!!!!!!!! LET'S GET OUTTA HERE!!!!!!!!\n\r"
              "#SESSION 'two' DIED. SESSION 'one' IS ACTIVE NOW.\n\r"
              "#SESSION 'one' ACTIVATED.\n\r> ");
    EXPECT_EQ(client.active_session, one);
    ASSERT_EQ(client.session_list.size(), 1u);
    // The rest of the line goes on with the newly active session.
    EXPECT_EQ(received_when(server, "hello\r\n", 0), "hello\r\n");
}

TEST_F(SmallCommands, ZapWithoutSessionEndsTheClient) {
    try {
        t.type("#zap");
        // Reached only if #zap returns normally, because ending the client throws.
        FAIL() << "#zap without a session must end the client";
    } catch (const ProcessExit& e) {
        EXPECT_EQ(e.status, 0);
    }
    EXPECT_EQ(t.out(), "#ZZZZZZZAAAAAAAAPPPP!!!!!!!!! LET'S GET OUTTA HERE!!!!!!!!\n\r" +
                           COLOUR_RESET + FAREWELL);
}

TEST_F(SmallCommands, EndMustBeWrittenInFull) {
    LoopbackServer server;
    add_session(server, "one");
    // An escaping ProcessExit would fail this test, so the shortened form must neither end the
    // client nor close the session.
    t.type("#en");
    EXPECT_EQ(t.out(), "#YOU HAVE TO WRITE #end - NO LESS, TO END!\n\r");
    EXPECT_EQ(client.session_list.size(), 1u);
}

TEST_F(SmallCommands, EndClosesEverySessionNewestFirstAndExitsWithZero) {
    LoopbackServer server;
    add_session(server, "one");
    add_session(server, "two");
    try {
        t.type("#end");
        FAIL() << "#end must end the client";
    } catch (const ProcessExit& e) {
        EXPECT_EQ(e.status, 0);
    }
    // Unlike #zap, closing "two" does not announce "one" as the next active session, since that
    // one is closed straight after.
    EXPECT_EQ(t.out(),
              "#SESSION 'two' DIED.\n\r#SESSION 'one' DIED.\n\r" + COLOUR_RESET + FAREWELL);
    EXPECT_TRUE(client.session_list.empty());
}

TEST_F(SmallCommands, EndInSplitModeResetsTheTerminal) {
    // Split mode is set directly in the screen state, so the test needs no command to enter it.
    client.screen.split_active = 1;
    client.screen.input_row = 22;
    client.screen.input_col = 1;
    EXPECT_THROW(t.type("#end"), ProcessExit);
    bool reset = false;
    // Compares whole writes, so the reset has to go out as a write of its own and not as part of a
    // longer text.
    for (const std::string& w : t.platform.writes)
        if (w == RESET) reset = true;
    EXPECT_TRUE(reset);
    EXPECT_NE(t.platform.out.find("QUORLE is dead! R.I.P."), std::string::npos);
}

}  // namespace
}  // namespace quorle
