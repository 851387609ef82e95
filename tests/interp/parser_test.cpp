// The input parser: splitting, the command word forms (session name, repeat, table), aliases,
// speedwalk words, the verbatim forms and what reaches the server and the log.
#include "interp/parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/limits.h"
#include "interp/interp_fixture.h"
#include "triggers/lists.h"

namespace quorle::test {
namespace {

// A count of 0 gives an empty string, which the "0n" case below relies on.
std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

const std::string REPEAT_REFUSED = "#YEAH RIGHT! GO REPEAT THAT YOURSELF DUDE.\n\r> ";
const std::string UNKNOWN = "#UNKNOWN QUORLE-COMMAND.\n\r> ";
// Unlike the two messages above, this one ends without a prompt.
const std::string TOO_DEEP = "#NESTING TOO DEEP - COMMAND IGNORED.\n\r";

// With no session active, aliases are looked up in the client's default lists, so the helper
// inserts them there.
class ParserNoSession : public InterpTest {
  protected:
    void alias(const std::string& name, const std::string& text) {
        list_insert(client.defaults.aliases, name, text, "0", ListOrder::ALPHABETICAL);
    }
};

// Without a session every piece of game text shows the no-session message, so the shape of the
// output tells how a line was split, repeated and expanded.
TEST_F(ParserNoSession, EveryPieceOfTextShowsTheNoSessionMessage) {
    // A trailing semicolon leaves an empty last piece, which counts, while a leading one adds
    // nothing. After the digits of a repeat the rest of the word is ignored, so "#3x north"
    // repeats three times. A word is walked only when it stands alone: "3n look" is one piece. A
    // count of 0 walks nowhere, and digits at the end of a walk are dropped. A leading backslash
    // sends the line whole, so its semicolon does not split.
    struct Case {
        const char* line;
        int pieces;
    } cases[] = {
        {"n;s;e", 3},    {"n;", 2},       {";n", 1},        {"n;;s", 3},     {"", 1},
        {"#3 north", 3}, {"#3 {n;e}", 6}, {"#3x north", 3}, {"news", 4},     {"3n2e", 5},
        {"3n look", 1},  {"0n", 0},       {"ne0", 2},       {"#nop x;y", 1}, {"\\#x;y", 1},
        {"#n;n", 1},     {"   ", 1},
    };
    for (const auto& c : cases) {
        t.type(c.line);
        EXPECT_EQ(t.out(), repeat(NO_SESSION, c.pieces)) << c.line;
    }
}

// The count is checked before the command, so a bare "#0" gets the same refusal.
TEST_F(ParserNoSession, RepeatCountsBelowOneAreRefused) {
    for (const char* line : {"#0 north", "#00 x", "#0"}) {
        t.type(line);
        EXPECT_EQ(t.out(), REPEAT_REFUSED) << line;
    }
}

TEST_F(ParserNoSession, UnknownCommandsAreCaseSensitiveAndTheLineGoesOn) {
    t.type("#ACTION x;n");
    EXPECT_EQ(t.out(), UNKNOWN + NO_SESSION);
    // The trailing blank means that the line is no longer just the toggle word, so it goes to the
    // command table, which has no such command.
    t.type("#verbatim ");
    EXPECT_EQ(t.out(), UNKNOWN);
    t.type("n;#verbatim");  // the toggle exists only as a whole line
    EXPECT_EQ(t.out(), NO_SESSION + UNKNOWN);
    EXPECT_EQ(client.switches.verbatim_on, 0);
}

// A bare command character counts as the empty leading part, so it toggles too. The four toggles
// bring the switch back to where it began.
TEST_F(ParserNoSession, VerbatimToggleIsALineOfLeadingPartsOfTheWord) {
    int expected = 0;
    for (const char* line : {"#", "#v", "#verb", "#verbatim"}) {
        t.type(line);
        expected ^= 1;
        EXPECT_EQ(client.switches.verbatim_on, expected) << line;
        t.out();
    }
    // Without a session verbatim mode changes nothing: the line is still parsed.
    client.switches.verbatim_on = 1;
    t.type("a;b");
    EXPECT_EQ(t.out(), NO_SESSION + NO_SESSION);
}

// "#v" alone is the verbatim toggle, but with an argument it goes through the command table, where
// the first name that fits wins.
TEST_F(ParserNoSession, AbbreviationsReachTheEarliestCommandInTheTable) {
    // '#v x' is #variable asking for x; '# {x} {y}' is #action (the empty word).
    t.type("#v x");
    EXPECT_EQ(t.out(), "#THAT VARIABLE IS NOT DEFINED.\n\r");
    t.type("# {hello} {wave}");
    t.out();
    ASSERT_EQ(client.defaults.actions.entries.size(), 1u);
    EXPECT_EQ(client.defaults.actions.entries[0].left, "hello");
    EXPECT_EQ(client.defaults.actions.entries[0].right, "wave");
}

// The character is looked up when a line is run and when a message is built, so the message names
// /SESSION as well.
TEST_F(ParserNoSession, CommandCharacterIsTheCurrentOne) {
    client.switches.command_char = '/';
    t.type("/2 x");
    EXPECT_EQ(t.out(),
              repeat("#NO SESSION ACTIVE. USE THE /SESSION-COMMAND TO START ONE.\n\r> ", 2));
    t.type("#2 x");  // plain text now
    EXPECT_EQ(t.out(), "#NO SESSION ACTIVE. USE THE /SESSION-COMMAND TO START ONE.\n\r> ");
}

TEST_F(ParserNoSession, SemicolonsInsideBracesDoNotSplit) {
    t.type("#alias {k} {kill %1;get all}");
    t.out();
    ASSERT_EQ(client.defaults.aliases.entries.size(), 1u);
    // The `%1` is stored as typed: braces keep it from being replaced while the alias is being
    // defined.
    EXPECT_EQ(client.defaults.aliases.entries[0].right, "kill %1;get all");
}

TEST_F(ParserNoSession, AliasExpansionFillsAllTenSlots) {
    // The alias runs #nop, so no later expansion disturbs the slots before they are checked.
    alias("k", "#nop");
    // Old values in all the slots make sure that the unused ones are cleared and do not just
    // happen to be empty.
    for (auto& slot : client.interp.argument_values)
        slot = "old";
    // Slot 0 keeps the argument text exactly as typed, braces and double blanks included, while
    // the numbered slots lose their braces. A closing brace ends an argument even with no blank
    // after it, so "{x y}z" fills two slots. An unclosed brace takes the rest of the text.
    t.type("k {big orc} now  {x y}z {unclosed");
    EXPECT_EQ(client.interp.argument_values[0], "{big orc} now  {x y}z {unclosed");
    EXPECT_EQ(client.interp.argument_values[1], "big orc");
    EXPECT_EQ(client.interp.argument_values[2], "now");
    EXPECT_EQ(client.interp.argument_values[3], "x y");
    EXPECT_EQ(client.interp.argument_values[4], "z");
    EXPECT_EQ(client.interp.argument_values[5], "unclosed");
    for (int i = 6; i < 10; ++i)
        EXPECT_EQ(client.interp.argument_values[i], "") << i;
}

// This differs from a line typed empty, which still counts as one piece and shows the no-session
// message.
TEST_F(ParserNoSession, LineEmptyAfterVariableReplacementDoesNothing) {
    list_insert(client.defaults.variables, "nothing", "", "0", ListOrder::ALPHABETICAL);
    t.type("$nothing");
    EXPECT_EQ(t.out(), "");
}

TEST_F(ParserNoSession, SelfCallingAliasStopsAtTheNestingBoundOnce) {
    alias("a", "a");
    t.type("a");
    EXPECT_EQ(t.out(), TOO_DEEP);
    // A doubling alias would fan out exponentially below the bound; the whole line is given up.
    alias("b", "b;b");
    // One message in all means that neither the second b at each level nor the n after the alias
    // ran.
    t.type("b;n");
    EXPECT_EQ(t.out(), TOO_DEEP);
    // The depth must unwind fully even when a line is given up, or later lines would start closer
    // to the bound.
    EXPECT_EQ(client.interp.nesting_depth, 0);
    t.type("n");  // still usable
    EXPECT_EQ(t.out(), NO_SESSION);
}

TEST_F(ParserNoSession, NestingJustBelowTheBoundRuns) {
    // Chain of aliases c1 -> c2 -> ... each adding one level; MAX_NESTING - 1 levels under the
    // typed line fit, one more does not.
    for (int i = 1; i < MAX_NESTING; ++i)
        alias("c" + std::to_string(i), "c" + std::to_string(i + 1));
    alias("c" + std::to_string(MAX_NESTING), "#nop");
    t.type("c2");
    EXPECT_EQ(t.out(), "");
    t.type("c1");
    EXPECT_EQ(t.out(), TOO_DEEP);
}

// Running a line turns the echo back on only when its session is the active one. No session is
// active here, so `other` does not count, while the typed line does.
TEST_F(ParserNoSession, InputEchoComesBackForTheActiveSessionOnly) {
    client.switches.input_echo = 0;
    Session other;
    run_input_line(client, "#nop", &other);
    EXPECT_EQ(client.switches.input_echo, 0);
    t.type("#nop");
    EXPECT_EQ(client.switches.input_echo, 1);
}

// One connected session is active from the start. Its aliases go into the session's own list
// rather than the client's defaults.
class ParserWithSession : public InterpTest {
  protected:
    LoopbackServer server;
    Session* main = nullptr;
    void SetUp() override { main = add_session(server, "main"); }
    std::string sent(const std::string& expected) { return received_when(server, expected); }
    void alias(const std::string& name, const std::string& text) {
        list_insert(main->triggers.aliases, name, text, "0", ListOrder::ALPHABETICAL);
    }
};

TEST_F(ParserWithSession, LinesAreSplitAndSentWithLineEnds) {
    // An empty piece sends a bare line end, both between semicolons and after the last one. The
    // escaped semicolon stays in the text without its backslash. Quotes are removed from the
    // command word but kept in its arguments, and the blank before the word is dropped.
    t.type("n;;s;say a\\;b; \"go north\" x \"y z\";");
    const std::string expected = "n\r\n\r\ns\r\nsay a;b\r\ngo north x \"y z\"\r\n\r\n";
    EXPECT_EQ(sent(expected), expected);
    EXPECT_EQ(t.out(), "");
}

TEST_F(ParserWithSession, RepeatsAndSpeedwalksSendEachLine) {
    // In a walk a number applies to the direction after it, so "2u3d" is two u and three d. The 2
    // in "n2" has no direction after it and is ignored.
    t.type("#3 {n;e};#2 x;news;2u3d;n2");
    const std::string expected = repeat("n\r\ne\r\n", 3) + "x\r\nx\r\n" +
                                 "n\r\ne\r\nw\r\ns\r\nu\r\nu\r\nd\r\nd\r\nd\r\nn\r\n";
    EXPECT_EQ(sent(expected), expected);
}

TEST_F(ParserWithSession, SpeedwalkOffSendsTheWord) {
    client.switches.speedwalk_on = 0;
    t.type("news");
    EXPECT_EQ(sent("news\r\n"), "news\r\n");
}

TEST_F(ParserWithSession, AliasesExpandWithArguments) {
    // The text of k says where its argument goes, while kk has no reference and gets its arguments
    // appended after a blank. With no arguments, kk sends plain "kill" with no blank at the end.
    alias("k", "kill %1");
    alias("kk", "kill");
    alias("two", "say %2 then %1;wave");
    t.type("k orc;kk orc;two {big orc} now;kk");
    const std::string expected = "kill orc\r\nkill orc\r\nsay now then big orc\r\nwave\r\nkill\r\n";
    EXPECT_EQ(sent(expected), expected);
}

TEST_F(ParserWithSession, AliasWithoutReferencesAppendsArgumentsWithinTheTextLimit) {
    alias("kk", "kill");
    const std::string args(3000, 'a');
    t.type("kk " + args);
    // "kill " uses 5 characters of the limit, so MAX_TEXT - 5 of the 3000 letters remain.
    const std::string expected = "kill " + std::string(MAX_TEXT - 5, 'a') + "\r\n";
    EXPECT_EQ(sent(expected), expected);
}

TEST_F(ParserWithSession, SentLinesAreCutToAnInterpreterText) {
    // The word alone fills the limit here, so neither the blank nor the arguments are sent.
    send_command_line(client, std::string(MAX_TEXT, 'w'), "args", main);
    // 2000 letters and a blank leave room for 46 of the 100 argument letters, which makes 2047 in
    // all. The line end comes on top of the limit.
    send_command_line(client, std::string(2000, 'v'), std::string(100, 'a'), main);
    const std::string expected = std::string(MAX_TEXT, 'w') + "\r\n" + std::string(2000, 'v') +
                                 " " + std::string(46, 'a') + "\r\n";
    EXPECT_EQ(sent(expected), expected);
}

TEST_F(ParserWithSession, VerbatimCharacterAndModeSendLinesAsTheyAre) {
    list_insert(main->triggers.variables, "hp", "50", "0", ListOrder::ALPHABETICAL);
    // The leading backslash is removed and the rest goes out untouched: the semicolon does not
    // split, and neither `$hp` nor `%1` is replaced.
    t.type("\\#x;{$hp} %1 k");
    client.switches.verbatim_on = 1;
    t.type("a;b $hp");
    t.type("#v");  // the toggle still works in verbatim mode
    EXPECT_EQ(client.switches.verbatim_on, 0);
    // With the mode off again, an empty line still sends a line end, and the next line has its
    // variable replaced as usual.
    t.type("");
    t.type("say $hp");
    const std::string expected = "#x;{$hp} %1 k\r\na;b $hp\r\n\r\nsay 50\r\n";
    EXPECT_EQ(sent(expected), expected);
}

TEST_F(ParserWithSession, SessionNameRunsACommandThereOrActivatesIt) {
    LoopbackServer second_server;
    Session* second = add_session(second_server, "second");
    ASSERT_EQ(client.active_session, second);
    t.out();
    // With a command after it, a session name redirects that command alone, so "here" still goes
    // to `second`. A bare name switches the active session, and the rest of its line follows.
    t.type("#main look;here");
    EXPECT_EQ(client.active_session, second);
    EXPECT_EQ(sent("look\r\n"), "look\r\n");
    EXPECT_EQ(received_when(second_server, "here\r\n"), "here\r\n");
    t.type("#main;there");
    EXPECT_EQ(client.active_session, main);
    EXPECT_EQ(t.out(), "#SESSION 'main' ACTIVATED.\n\r> ");
    EXPECT_EQ(sent("look\r\nthere\r\n"), "look\r\nthere\r\n");
}

// The log holds lines as sent, after splitting and walking, so "2e" appears as two lines. It ends
// them with a plain newline, while the server gets a carriage return as well.
TEST_F(ParserWithSession, SentLinesAreLoggedButVerbatimAndEmptyLinesAreNot) {
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    main->log.file = log;
    t.type("n;say hi;2e");
    t.type("");
    t.type("\\raw");
    const std::string expected = "n\r\nsay hi\r\ne\r\ne\r\n\r\nraw\r\n";
    EXPECT_EQ(sent(expected), expected);
    // C requires repositioning between writing and reading on the same stream. The rewind meets
    // that and also starts the read at the first line.
    std::rewind(log);
    char buffer[256] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, log);
    EXPECT_EQ(std::string(buffer, n), "n\nsay hi\ne\ne\n");
}

TEST_F(ParserWithSession, SentWordsAreOfferedToThePath) {
    // Each entry pairs a direction with its opposite, and only words listed here are recorded.
    list_insert(main->triggers.pathdirs, "n", "s", "0", ListOrder::ALPHABETICAL);
    list_insert(main->triggers.pathdirs, "e", "w", "0", ListOrder::ALPHABETICAL);
    t.type("n;2e;look;n x");
    sent("n\r\ne\r\ne\r\nlook\r\nn x\r\n");
    // The walk "2e" counts as two moves and "look" as none. "n x" is recorded too, because only
    // the command word is compared.
    ASSERT_EQ(main->triggers.path.entries.size(), 4u);
    EXPECT_EQ(main->triggers.path.entries[0].left, "n");
    EXPECT_EQ(main->triggers.path.entries[1].left, "e");
    EXPECT_EQ(main->triggers.path.entries[3].left, "n");
    EXPECT_EQ(main->path_moves, 4);
}

TEST_F(ParserWithSession, PasswordLineIsSentButNotLogged) {
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    main->log.file = log;
    // The active session's echo being off is what marks the next line as a password. Running that
    // line turns the echo on again, so "look" is logged normally.
    client.switches.input_echo = 0;  // as after a password prompt on the active session
    // The text contains a semicolon and a walk, so any splitting or expansion would change what
    // the server receives.
    t.type("secret;2n");
    EXPECT_EQ(client.switches.input_echo, 1);
    t.type("look");
    // The secret line goes out as typed, neither split nor walked.
    const std::string expected = "secret;2n\r\nlook\r\n";
    EXPECT_EQ(sent(expected), expected);
    std::rewind(log);
    char buffer[64] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, log);
    EXPECT_EQ(std::string(buffer, n), "look\n");
}

TEST_F(ParserWithSession, SessionThatDiesTakesTheRestOfItsLineWithIt) {
    LoopbackServer dying_server;
    Session* dying = add_session(dying_server, "dying");
    // The alias has several commands and a repeat, so commands are still pending at more than one
    // level when the session is lost.
    list_insert(dying->triggers.aliases, "w", "one;two;#3 three", "0", ListOrder::ALPHABETICAL);
    dying_server.close_connection(0, true);
    // Waiting until the socket is readable makes sure that the close has arrived before the line
    // is typed; otherwise the first sends could still succeed.
    ASSERT_TRUE(wait_readable(dying->link.socket));
    // Losing the session makes `main` active in the middle of the line. The commands still to come
    // must be dropped rather than sent to `main`.
    t.type("w;after;#2 x");
    EXPECT_TRUE(dying->closed);
    EXPECT_EQ(client.active_session, main);
    t.type("next");
    EXPECT_EQ(sent("next\r\n"), "next\r\n");  // nothing of the dying session's line
    // `dying` is read above, so the closed record must stay in place until those checks are done.
    client.reap_closed_sessions();
}

}  // namespace
}  // namespace quorle::test
