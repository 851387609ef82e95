/*
 * Checks action triggers in layers, from comparing a literal run, through matching a whole
 * pattern, to firing commands on a session's lines and managing the list with #action and
 * #unaction. Captures land in the client's ten argument slots, which the matching tests read
 * directly and the fired commands use. Firing tests need a session and look at what its server
 * received, waiting for the text before comparing it. Command tests type a line and compare the
 * output, where each tc.out() returns only what has gathered since the previous call.
 */
#include "triggers/actions.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "base/screen.h"
#include "triggers/lists.h"
#include "triggers/session_fixture.h"

namespace quorle {
namespace {

using test::SessionFixture;
using test::TestClient;

// The result is the number of bytes matched before a capture or the end of the pattern, or -1 on a
// mismatch or when the text runs out. A percent sign counts as a capture only before a digit:
// "a%%1" on "a%" matches the "a" and the first percent sign, giving 2, and "x%y" is plain text.
TEST(MatchLiteral, Table) {
    struct Case {
        const char* text;
        const char* pattern;
        int expected;
    };
    const Case cases[] = {
        {"hello", "hell", 4}, {"hello", "hello%1x", 5}, {"he", "hello", -1}, {"abc", "%1abc", 0},
        {"abc", "", 0},       {"x%y", "x%y", 3},        {"50%", "50%", 3},   {"ab", "ax", -1},
        {"", "%0", 0},        {"a%", "a%%1", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(match_literal(c.text, c.pattern), c.expected)
            << "'" << c.pattern << "' at '" << c.text << "'";
}

// Slots left out of a row's braces are null pointers, so each row also states that the other slots
// were left alone, and a failed match must leave all ten unchanged.
struct MatchCase {
    const char* pattern;
    const char* line;
    bool matches;
    // Expected slots after the match; nullptr: the slot keeps its "old" marker.
    std::array<const char*, 10> slots;
};

TEST(MatchPattern, Table) {
    // A capture at the end of a pattern needs at least one character, so "%1 says %2" fails on
    // "Bob says " and "%0" fails on an empty line. A capture before more text may be empty and
    // stops at the first place that text fits: "%1 a %2" on "x a y a z" gives "x" and "y a z".
    const MatchCase cases[] = {
        {"%0", "any line", true, {"any line"}},
        {"%0", "", false, {}},
        {"^", "", true, {}},
        {"^", "x", true, {}},
        {"", "x", true, {}},
        {"", "", false, {}},
        {"%1 tells you %2", "Bob tells you hi", true, {nullptr, "Bob", "hi"}},
        {"%1 says %2", "Bob says ", false, {}},
        {"%1 a %2", "x a y a z", true, {nullptr, "x", "y a z"}},
        {"hello", "say hello there", true, {}},
        {"^hello", "say hello there", false, {}},
        {"^hello", "hello there", true, {}},
        {"Hello", "hello", false, {}},
        {"50%", "it costs 50%", true, {}},
        {"a%xb", "a%xb", true, {}},
        {"x^y", "x^y", true, {}},
        {"%1%2", "ab", true, {nullptr, "", "ab"}},
        {"^%1:%2", "a:b:c", true, {nullptr, "a", "b:c"}},
        {"%1!", "wow!", true, {nullptr, "wow"}},
        // No end anchor: text after the last run is ignored.
        {"%1 is here", "Bob is here now", true, {nullptr, "Bob"}},
        // A capture may be empty when the next run follows at once.
        {"%1tells", "tells", true, {nullptr, ""}},
        // The same digit twice: the later capture wins.
        {"%1 and %1.", "a and b.", true, {nullptr, "b"}},
        {"^%5", "", false, {}},
        {"%9",
         "z",
         true,
         {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "z"}},
        // The first run is found anywhere; the rest follow shortest-first.
        {"b%1d", "abcdbxd", true, {nullptr, "c"}},
        {"x%1y", "x", false, {}},
        // False starts before the real place, around the rarest byte of a run too.
        {"aab", "aaab", true, {}},
        {"%1Zab%2", "xZaZabq", true, {nullptr, "xZa", "q"}},
        {"%1b1c", "b1xb1c", true, {nullptr, "b1x"}},
        {"%1 ZZ", "a Z ZZZ", true, {nullptr, "a Z"}},
        {"abc", "ab", false, {}},
    };
    for (const MatchCase& c : cases) {
        TestClient tc;
        // The marker tells a slot that was not written from one that captured an empty string, as
        // slot 1 does for "%1tells".
        for (auto& v : tc.client.interp.argument_values)
            v = "old";
        EXPECT_EQ(match_pattern(tc.client, c.line, c.pattern, nullptr), c.matches)
            << "'" << c.pattern << "' on '" << c.line << "'";
        for (std::size_t d = 0; d < 10; ++d) {
            const std::string expected = c.slots[d] ? c.slots[d] : "old";
            EXPECT_EQ(tc.client.interp.argument_values[d], expected)
                << "slot " << d << " of '" << c.pattern << "' on '" << c.line << "'";
        }
    }
}

// The line is passed from the very slot that %1 will overwrite. The text for %2 must be taken
// before that happens, or "xx" would be cut out of a line that had already become "yy".
TEST(MatchPattern, LineTakenFromAnArgumentSlot) {
    TestClient tc;
    // Slot 1 is both the line and the first slot written.
    tc.client.interp.argument_values[1] = "xx Bob yy";
    EXPECT_TRUE(
        match_pattern(tc.client, tc.client.interp.argument_values[1], "%2 Bob %1", nullptr));
    EXPECT_EQ(tc.client.interp.argument_values[1], "yy");
    EXPECT_EQ(tc.client.interp.argument_values[2], "xx");
}

// With no session given, $who is looked up in the client's default variables. It has to be
// replaced before matching, since the line holds "Bob" and not the variable's name.
TEST(MatchPattern, VariablesAreExpandedFirst) {
    TestClient tc;
    list_insert(tc.client.defaults.variables, "who", "Bob", "0", ListOrder::ALPHABETICAL);
    EXPECT_TRUE(match_pattern(tc.client, "Bob waves", "$who waves", nullptr));
    EXPECT_FALSE(match_pattern(tc.client, "Ann waves", "$who waves", nullptr));
    // An unknown variable stays as text.
    EXPECT_TRUE(match_pattern(tc.client, "pay $fee now", "$fee", nullptr));
}

// The same pattern and line give opposite answers depending on the session passed: its own
// variables turn $who into "Ann", and the defaults turn it into "Bob".
TEST(MatchPattern, SessionVariablesSelectThePattern) {
    SessionFixture f;
    Session* s = f.add_session("a");
    list_insert(s->triggers.variables, "who", "Ann", "0", ListOrder::ALPHABETICAL);
    list_insert(f.client().defaults.variables, "who", "Bob", "0", ListOrder::ALPHABETICAL);
    EXPECT_TRUE(match_pattern(f.client(), "Ann waves", "$who waves", s));
    EXPECT_FALSE(match_pattern(f.client(), "Ann waves", "$who waves", nullptr));
}

TEST(CheckActions, FirstMatchInPriorityOrderFiresWithCaptures) {
    SessionFixture f;
    Session* s = f.add_session("a");
    list_insert(s->triggers.actions, "%1 tells you %2", "reply low %1", "5",
                ListOrder::BY_PRIORITY);
    // Priority "1" puts this action ahead of the one at "5", although that one was defined first
    // and also matches. Only the first match fires, so "reply low" must not be sent.
    list_insert(s->triggers.actions, "tells you", "reply high", "1", ListOrder::BY_PRIORITY);
    list_insert(s->triggers.actions, "%1 hugs you", "hug %1", "5", ListOrder::BY_PRIORITY);
    check_actions(f.client(), "Bob tells you hi", s);
    check_actions(f.client(), "Ann hugs you", s);
    check_actions(f.client(), "nothing here", s);
    // The hug is the last reply expected, and one connection delivers in order, so once it is here
    // the earlier reply is too.
    ASSERT_TRUE(f.server.wait_for_text("hug Ann\r\n"));
    EXPECT_EQ(f.server.received(), "reply high\r\nhug Ann\r\n");
}

TEST(CheckActions, UncapturedSlotsKeepTheirValues) {
    SessionFixture f;
    Session* s = f.add_session("a");
    // Fills a slot the action's pattern does not capture. The command's %3 then takes this value,
    // and firing must leave it in place.
    f.client().interp.argument_values[3] = "from alias";
    list_insert(s->triggers.actions, "%1 arrives", "greet %1 %3", "5", ListOrder::BY_PRIORITY);
    check_actions(f.client(), "Bob arrives", s);
    ASSERT_TRUE(f.server.wait_for_text("\r\n"));
    EXPECT_EQ(f.server.received(), "greet Bob from alias\r\n");
    EXPECT_EQ(f.client().interp.argument_values[3], "from alias");
}

// The same kind of prompt leaves echo at 1 for the session added with false and sets it to 0 for
// the active one. The second line also shows that the prompt is found inside a longer line, with a
// small "p" and a trailing blank.
TEST(CheckActions, PasswordPromptTurnsEchoOffOnlyForTheActiveSession) {
    SessionFixture f;
    Session* other = f.add_session("other", false);
    Session* active = f.add_session("active");
    check_actions(f.client(), "Password:", other);
    EXPECT_EQ(f.client().switches.input_echo, 1);
    check_actions(f.client(), "Your password: ", active);
    EXPECT_EQ(f.client().switches.input_echo, 0);
}

// The action answers the prompt itself, so echo has to end at 1. Left at 0, what the user types
// next would stay hidden.
TEST(CheckActions, ActionOnThePromptLineTurnsEchoBackOn) {
    SessionFixture f;
    Session* s = f.add_session("a");
    list_insert(s->triggers.actions, "assword:", "secret", "5", ListOrder::BY_PRIORITY);
    check_actions(f.client(), "Password:", s);
    EXPECT_EQ(f.client().switches.input_echo, 1);
    EXPECT_TRUE(f.server.wait_for_text("secret\r\n"));
}

TEST(CheckActions, EchoShowsFiredCommandOnlyForActiveSession) {
    SessionFixture f;
    Session* other = f.add_session("other", false);
    Session* s = f.add_session("a");
    f.client().switches.echo_on = 1;
    list_insert(s->triggers.actions, "%1 arrives", "wave %1", "5", ListOrder::BY_PRIORITY);
    list_insert(other->triggers.actions, "%1 arrives", "wave %1", "5", ListOrder::BY_PRIORITY);
    check_actions(f.client(), "Bob arrives", s);
    // The echoed command is shown after the capture has been filled in, as "wave Bob" and not
    // "wave %1".
    EXPECT_EQ(f.tc.out(), "[ACTION: wave Bob]\n\r");
    check_actions(f.client(), "Ann arrives", other);
    EXPECT_EQ(f.tc.out(), "");
    // The second argument picks the connection by the order in which the sessions were added:
    // `other` is 0 and `s` is 1. Both commands are sent even though only one was echoed.
    EXPECT_TRUE(f.server.wait_for_text("wave Bob\r\n", 1));
    EXPECT_TRUE(f.server.wait_for_text("wave Ann\r\n", 0));
}

TEST(CheckActions, MessagesFireActionsAndSelfTriggeringIsBounded) {
    SessionFixture f;
    Session* s = f.add_session("a");
    // Each firing shows a message that fires the action again.
    list_insert(s->triggers.actions, "ping", "#showme ping", "5", ListOrder::BY_PRIORITY);
    show_message(f.client(), "ping", s);
    const std::string out = f.tc.out();
    EXPECT_NE(out.find("#NESTING TOO DEEP - COMMAND IGNORED.\n\r"), std::string::npos);
    // The depth must unwind to zero after the limit is hit; anything left over would bring later
    // commands closer to the limit.
    EXPECT_EQ(f.client().interp.nesting_depth, 0);
}

TEST(ActionCommand, DefineListShowAndMessages) {
    TestClient tc;
    tc.type("#action {%1 hits you} {flee} {3}");
    EXPECT_EQ(tc.out(), "#Ok. {%1 hits you} now triggers {flee} @ {3}\n\r");
    // Leaving out the priority gives 5.
    tc.type("#action {hungry} {eat}");
    EXPECT_EQ(tc.out(), "#Ok. {hungry} now triggers {eat} @ {5}\n\r");
    EXPECT_EQ(tc.client.defaults.counts[MSG_ACTIONS], 2);
    tc.type("#action");
    // Priority 3 comes before 5. A listing ends with the prompt, while the confirmations above do
    // not.
    EXPECT_EQ(tc.out(),
              "#Defined actions:\n\r{%1 hits you}={flee} @ {3}\n\r{hungry}={eat} @ {5}\n\r> ");
    // With one argument the command lists the entries that match it, and a star works as a
    // wildcard.
    tc.type("#action {hun*}");
    EXPECT_EQ(tc.out(), "{hungry}={eat} @ {5}\n\r> ");
    tc.type("#action {nothing*}");
    EXPECT_EQ(tc.out(), "#That action is not defined.\n\r");

    // Redefining replaces, also with a new priority.
    tc.type("#action {hungry} {eat bread} {1}");
    tc.out();
    // The count stays at 2 because the old entry was replaced. Its new priority "1" sorts before
    // "3", which moves it to the front.
    ASSERT_EQ(list_count(tc.client.defaults.actions), 2);
    EXPECT_EQ(tc.client.defaults.actions.entries[0].left, "hungry");
    EXPECT_EQ(tc.client.defaults.actions.entries[0].right, "eat bread");
}

TEST(ActionCommand, FlagOffSilencesConfirmationsNotListings) {
    TestClient tc;
    tc.client.switches.message_flags[MSG_ACTIONS] = 0;
    tc.type("#action {a} {b}");
    // Names a pattern that is not defined; the complaint this would normally cause is silenced as
    // well.
    tc.type("#action {zz}");
    tc.type("#unaction {zz}");
    tc.type("#unaction {a}");
    EXPECT_EQ(tc.out(), "");
    // The counter records definitions made, so removing the action does not bring it back to zero.
    EXPECT_EQ(tc.client.defaults.counts[MSG_ACTIONS], 1);
    tc.type("#action {q} {r}");
    tc.type("#action");
    EXPECT_EQ(tc.out(), "#Defined actions:\n\r{q}={r} @ {5}\n\r> ");
}

TEST(ActionCommand, UnactionRemovesEveryMatch) {
    TestClient tc;
    // The messages are off only while the actions are defined, so the next output holds nothing
    // but the removals.
    tc.client.switches.message_flags[MSG_ACTIONS] = 0;
    tc.type("#action {a1} {x}");
    tc.type("#action {a2} {x} {1}");
    tc.type("#action {b} {x}");
    tc.client.switches.message_flags[MSG_ACTIONS] = 1;
    // Removal follows list order: a2 has priority 1 and is reported before a1, which has the
    // default 5.
    tc.type("#unaction {a*}");
    EXPECT_EQ(tc.out(),
              "#Ok. {a2} is no longer a trigger.\n\r#Ok. {a1} is no longer a trigger.\n\r");
    tc.type("#unaction {a*}");
    EXPECT_EQ(tc.out(), "#No match(es) found for {a*}\n\r");
    tc.type("#unaction {*}");
    EXPECT_EQ(tc.out(), "#Ok. {b} is no longer a trigger.\n\r");
    EXPECT_EQ(list_count(tc.client.defaults.actions), 0);
}

}  // namespace
}  // namespace quorle
