// Multi-line actions: a line matching one part, then within N lines one matching the next. Lines
// pass the session's real pipeline and what fires is read back from a loopback game.
#include "triggers/multi_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lua/lua_fixture.h"
#include "session/pipeline.h"
#include "session/relay_fixture.h"
#include "support/scratch_dir.h"
#include "triggers/session_fixture.h"

namespace quorle {
namespace {

using test::SessionFixture;

struct MultiLineRig : SessionFixture {
    Session* s = nullptr;
    MultiLineRig() {
        s = add_session("mud");
        tc.client.switches.message_flags.fill(0);
    }
    // One line of the game through the pipeline, as a server line is walked.
    void line(const std::string& text, Session* to = nullptr) {
        std::string walked = text;
        process_line(tc.client, walked, to ? to : s);
    }
    // Everything the game received on `connection`, once a last line sent after it has arrived.
    std::string wire(Session* from = nullptr, int connection = 0) {
        run_typed_line(tc.client, "\\zz-end", from ? from : s);
        EXPECT_TRUE(server.wait_for_text("zz-end\r\n", connection));
        std::string got = server.received(connection);
        return got.substr(0, got.size() - 8);
    }
};

struct MultiLine : ::testing::Test, MultiLineRig {};

constexpr const char* GREET = "#action {%1 arrives.} within 3 {%2 bows.} {greet %1 %2}";

struct SequenceCase {
    const char* name;
    std::vector<const char*> typed;  // definitions, in order
    std::vector<const char*> lines;  // from the game, in order
    const char* sent;
};

TEST(MultiLineSequences, Table) {
    const char* three_parts =
        "#action {%1 arrives.} within 2 {%2 waves.} within 2 {%3 bows.} {greet %1 %2 %3}";
    const SequenceCase cases[] = {
        {"the next line", {GREET}, {"Ann arrives.", "Bob bows."}, "greet Ann Bob\r\n"},
        {"lines between", {GREET}, {"Ann arrives.", "It rains.", "Bob bows."}, "greet Ann Bob\r\n"},
        {"the last line of the window",
         {GREET},
         {"Ann arrives.", "It rains.", "Wind.", "Bob bows."},
         "greet Ann Bob\r\n"},
        {"one line past the window",
         {GREET},
         {"Ann arrives.", "It rains.", "Wind.", "Hail.", "Bob bows."},
         ""},
        // What follows the last line end of a block is an empty line: where reads fall must not
        // shorten the wait.
        {"empty lines do not count",
         {GREET},
         {"Ann arrives.", "", "It rains.", "", "", "Wind.", "", "Bob bows."},
         "greet Ann Bob\r\n"},
        {"the second part first", {GREET}, {"Bob bows.", "Ann arrives."}, ""},
        {"fires once, then waits for the first part again",
         {GREET},
         {"Ann arrives.", "Bob bows.", "Cy bows."},
         "greet Ann Bob\r\n"},
        {"twice in turn",
         {GREET},
         {"Ann arrives.", "Bob bows.", "Cy arrives.", "Dee bows."},
         "greet Ann Bob\r\ngreet Cy Dee\r\n"},
        // Without the second arrival Ann's window would have closed before the bow.
        {"the first part again starts over",
         {GREET},
         {"Ann arrives.", "It rains.", "Cy arrives.", "Wind.", "Hail.", "Bob bows."},
         "greet Cy Bob\r\n"},
        {"one digit in both parts holds the later line's",
         {"#action {%1 arrives.} within 2 {%1 bows.} {greet %1}"},
         {"Ann arrives.", "Bob bows."},
         "greet Bob\r\n"},
        {"three parts",
         {three_parts},
         {"Ann arrives.", "Cy waves.", "It rains.", "Bob bows."},
         "greet Ann Cy Bob\r\n"},
        {"three parts, the middle one too late",
         {three_parts},
         {"Ann arrives.", "It rains.", "Wind.", "Cy waves.", "Bob bows."},
         ""},
        {"three parts, the last one too late",
         {three_parts},
         {"Ann arrives.", "Cy waves.", "It rains.", "Wind.", "Bob bows."},
         ""},
        // Only one action fires for a line: the earlier one in list order takes it, and the
        // multi-line one waits on for another completing line.
        {"an earlier action takes the completing line",
         {GREET, "#action {Bob bows.} {clap} {1}"},
         {"Ann arrives.", "Bob bows.", "Dee bows."},
         "clap\r\ngreet Ann Dee\r\n"},
        {"the multi-line action comes first",
         {"#action {%1 arrives.} within 3 {%2 bows.} {greet %1 %2} {1}", "#action {bows.} {clap}"},
         {"Ann arrives.", "Bob bows.", "Cy bows."},
         "greet Ann Bob\r\nclap\r\n"},
        {"an action that fires on the first part does not stop it",
         {GREET, "#action {arrives.} {look} {1}"},
         {"Ann arrives.", "Bob bows."},
         "look\r\ngreet Ann Bob\r\n"},
        {"two multi-line actions with one first part",
         {GREET, "#action {%1 arrives.} within 3 {%2 waves.} {wave %1 %2}"},
         {"Ann arrives.", "Cy waves.", "Bob bows."},
         "wave Ann Cy\r\ngreet Ann Bob\r\n"},
        {"a window of one line",
         {"#action {%1 arrives.} within 1 {%2 bows.} {greet %1 %2}"},
         {"Ann arrives.", "It rains.", "Bob bows.", "Cy arrives.", "Dee bows."},
         "greet Cy Dee\r\n"},
        // What the parts see is the line as actions see it: after the substitutes while #presub
        // is on, so a gagged line is "." and still a line.
        {"a gagged line counts",
         {"#action {%1 arrives.} within 2 {%2 bows.} {greet %1 %2}", "#gag {spam}"},
         {"Ann arrives.", "spam", "Bob bows.", "Cy arrives.", "spam", "spam", "Dee bows."},
         "greet Ann Bob\r\n"},
        {"a gagged line does not complete it",
         {GREET, "#gag {Bob}"},
         {"Ann arrives.", "Bob bows.", "Cy bows."},
         "greet Ann Cy\r\n"},
        {"without #presub the line as it came",
         {GREET, "#gag {Bob}", "#presub"},
         {"Ann arrives.", "Bob bows."},
         "greet Ann Bob\r\n"},
        {"a substituted line",
         {GREET, "#substitute {Bob bows.} {Rob bows.}"},
         {"Ann arrives.", "Bob bows."},
         "greet Ann Rob\r\n"},
        // A message an action shows is seen by the parts but is not a line of the game: it does
        // not shorten the wait.
        {"a message shown among the lines does not count",
         {"#action {%1 arrives.} within 1 {%2 bows.} {greet %1 %2}",
          "#action {arrives.} {#showme someone came} {1}"},
         {"Ann arrives.", "Bob bows."},
         "greet Ann Bob\r\n"},
        {"a message completes it",
         {"#action {%1 arrives.} within 1 {%2 came} {greet %1 %2}",
          "#action {arrives.} {#showme someone came} {1}"},
         {"Ann arrives."},
         "greet Ann someone\r\n"},
        // Made by an action from the game's text: its parts take that text literally.
        {"made by an action from a line",
         {"#action {%1 enters.} {#action {%%1 ^arrives.} within 1 {%%1 bows.} {greet}}"},
         {"A^n enters.", "Bob ^arrives.", "Bob bows.", "A^n ^arrives.", "A^n bows."},
         "greet\r\n"},
        // A line that holds a multi-line action's pattern text is no match of it: the walk goes
        // on to the actions after it.
        {"its pattern text in a line",
         {GREET, "#action {bows} {clap} {9}"},
         {"Ann arrives.} within 3 {Bob bows."},
         "clap\r\n"},
    };
    for (const SequenceCase& c : cases) {
        MultiLineRig rig;
        for (const char* typed : c.typed)
            rig.tc.type(typed);
        for (const char* text : c.lines)
            rig.line(text);
        EXPECT_EQ(rig.wire(), c.sent) << c.name;
    }
}

// The captures of both lines reach the commands as the game's text, and what neither part
// captured keeps what it held.
TEST_F(MultiLine, CapturesOfBothLinesAreDataAndOthersStay) {
    tc.type("#action {%1 arrives.} within 2 {%2 bows.} {say %1, %2 and %3}");
    tc.client.interp.argument_values[3] = "Eve";
    line("#zap arrives.");
    line("x;y bows.");
    EXPECT_EQ(tc.client.interp.argument_values[1], "#zap");
    EXPECT_EQ(tc.client.interp.argument_values[2], "x;y");
    EXPECT_EQ(wire(), "say #zap, x;y and Eve\r\n");
    EXPECT_FALSE(s->closed);
}

// Each session waits on its own lines; a new one starts with nothing under way.
TEST_F(MultiLine, SessionsWaitIndependently) {
    tc.type(GREET);
    Session* other = add_session("other", false);
    tc.client.active_session = other;
    tc.type(GREET);
    line("Ann arrives.", s);
    line("Bob bows.", other);
    line("Cy arrives.", other);
    line("Dee bows.", s);
    line("Eve bows.", other);
    EXPECT_EQ(wire(s, 0), "greet Ann Dee\r\n");
    EXPECT_EQ(wire(other, 1), "greet Cy Eve\r\n");
}

// Defining another action keeps what is under way; defining this one again under the same
// parts keeps it too, with the new commands; a line that passes while it is removed forgets it.
TEST_F(MultiLine, ProgressFollowsTheListAsItChanges) {
    tc.type(GREET);
    line("Ann arrives.");
    tc.type("#action {unrelated} {x}");
    tc.type("#action {%1 arrives.} within 3 {%2 bows.} {hail %1 %2}");
    line("Bob bows.");
    line("Cy arrives.");
    tc.type("#unaction {%1 arrives.} within 3 {%2 bows.}");
    line("Dee bows.");
    tc.type(GREET);
    line("Eve bows.");
    EXPECT_EQ(wire(), "hail Ann Bob\r\n");
}

struct DefinitionCase {
    const char* typed;
    const char* shown;
};

TEST(MultiLineDefinitions, ListedConfirmedAndRefusedAsTyped) {
    test::TestClient tc;
    const DefinitionCase cases[] = {
        {"#action {%1 arrives.} within 3 {%2 bows.} {greet %1 %2}",
         "#Ok. {%1 arrives.} within 3 {%2 bows.} now triggers {greet %1 %2} @ {5}\n\r"},
        {"#action {a}  within   07  {b}{c} {2}",
         "#Ok. {a} within 7 {b} now triggers {c} @ {2}\n\r"},
        // The same parts and window again: it replaces the one defined, as it is listed.
        {"#action {a} within 7 {b} {c} {2}", "#Ok. {a} within 7 {b} now triggers {c} @ {2}\n\r"},
        {"#action {a} within 2 {b} within 1 {c} {d}",
         "#Ok. {a} within 2 {b} within 1 {c} now triggers {d} @ {5}\n\r"},
        {"#action",
         "#Defined actions:\n\r{a} within 7 {b}={c} @ {2}\n\r"
         "{%1 arrives.} within 3 {%2 bows.}={greet %1 %2} @ {5}\n\r"
         "{a} within 2 {b} within 1 {c}={d} @ {5}\n\r> "},
        {"#action {a} within 7 {b}", "{a} within 7 {b}={c} @ {2}\n\r> "},
        {"#action {a*}",
         "{a} within 7 {b}={c} @ {2}\n\r{a} within 2 {b} within 1 {c}={d} @ {5}\n\r> "},
        {"#action {a} within 0 {b} {c}", "#WITHIN TAKES 1 TO 1000 LINES.\n\r"},
        {"#action {a} within 1001 {b} {c}", "#WITHIN TAKES 1 TO 1000 LINES.\n\r"},
        {"#action {a} within 99999999999999999999 {b} {c}", "#WITHIN TAKES 1 TO 1000 LINES.\n\r"},
        {"#action {a} within 2 {} {c}", "#EVERY PART OF A MULTI-LINE ACTION NEEDS A PATTERN.\n\r"},
        // Not the multi-line form: these mean what they always have.
        {"#action {x} within 3 y {z}", "#Ok. {x} now triggers {within 3 y {z}} @ {5}\n\r"},
        {"#action {x} within {3} {z}", "#Ok. {x} now triggers {within {3} {z}} @ {5}\n\r"},
        {"#action {x} withinn 3 {z}", "#Ok. {x} now triggers {withinn 3 {z}} @ {5}\n\r"},
        {"#action {x} {within 3 {z}}", "#Ok. {x} now triggers {within 3 {z}} @ {5}\n\r"},
        {"#unaction {a} within 7 {b}", "#Ok. {a} within 7 {b} is no longer a trigger.\n\r"},
        {"#unaction {a} within 9 {b}", "#No match(es) found for {a} within 9 {b}\n\r"},
        {"#unaction {a*}", "#Ok. {a} within 2 {b} within 1 {c} is no longer a trigger.\n\r"},
    };
    for (const DefinitionCase& c : cases) {
        tc.type(c.typed);
        EXPECT_EQ(tc.out(), c.shown) << c.typed;
    }
    // An empty first part lists, as an empty pattern always has.
    tc.type("#action {} within 3 {b} {c}");
    EXPECT_EQ(tc.out().rfind("#Defined actions:", 0), 0u);
}

TEST(MultiLineKey, ReadsBackOnlyWhatWasWritten) {
    MultiLineForm form;
    ASSERT_TRUE(read_multi_line_key("{x} y} within 2 {%1 {b}", form));
    EXPECT_EQ(form.parts, (std::vector<std::string>{"{x} y", "%1 {b}"}));
    EXPECT_EQ(form.within, (std::vector<long>{2}));
    EXPECT_EQ(multi_line_key(form), "{x} y} within 2 {%1 {b}");
    for (const char* classic : {"a within 2 b", "a} within 2 {b} {c", "a} within 0 {b",
                                "a} within 2 {", "a} within x {b"})
        EXPECT_FALSE(read_multi_line_key(classic, form)) << classic;
}

// #write saves a multi-line action as it was typed, and #read makes it again: it fires.
TEST(MultiLineFiles, WrittenAndReadBack) {
    const test::ScratchDir dir("multi-line");
    const std::string path = (dir.path() / "set.cmds").string();
    {
        test::TestClient tc;
        tc.type("#action {{%1} arrives.} within 2 {%2 bows;} {greet %1 %2} {3}");
        tc.type("#action {%1 arrives.} {look}");
        tc.type("#write " + path);
    }
    std::ifstream in(path);
    const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(file,
              "#action {{%1} arrives.} within 2 {%2 bows;} {greet %1 %2} {3}\n"
              "#action {%1 arrives.} {look} {5}\n");
    MultiLineRig rig;
    rig.tc.type("#read " + path);
    ASSERT_EQ(list_count(rig.s->triggers.actions), 2);
    rig.line("{Ann} arrives.");
    rig.line("Bob bows;");
    EXPECT_EQ(rig.wire(), "look\r\ngreet Ann Bob\r\n");
}

// With Lua actions the walk goes through Lua's; the multi-line action fires there the same.
TEST(MultiLineLua, FiresAmongLuaActions) {
    struct Rig : test::LuaRig {
    } rig;
    rig.lua(
        "quorle.action('bows', function(l) quorle.send('lua saw ' .. l.text) end, {priority = "
        "'9'})");
    rig.tc.type(GREET);
    rig.deliver("Ann arrives.\r\nBob bows.\r\n");
    EXPECT_EQ(rig.wire(), "greet Ann Bob\r\nlua saw Bob bows.\r\n");
}

class MultiLineRelay : public test::RelayTest {
  protected:
    // Everything the game received on `connection` of the active session, once a last line
    // sent after it has arrived.
    std::string wire(int connection = 0) {
        t.type("\\zz-end");
        EXPECT_TRUE(server.wait_for_text("zz-end\r\n", connection));
        std::string got = server.received(connection);
        return got.substr(0, got.size() - 8);
    }
};

// Lines cut by the end of full blocks, sent in pieces: each part is matched on the whole line,
// and the action, made before the session, came with the common lists.
TEST_F(MultiLineRelay, FiresOnLinesThatArriveInPieces) {
    client.switches.message_flags.fill(0);
    t.type(GREET);
    Session* s = open("mud");
    const std::string first = std::string(500, 'x') + "\r\nAnn arrive";
    const std::string second = "s.\r\nIt rains.\r\n" + std::string(491, 'y') + "\r\nBob ";
    ASSERT_EQ(first.size(), static_cast<std::size_t>(READ_BLOCK_SIZE));
    ASSERT_EQ(second.size(), static_cast<std::size_t>(READ_BLOCK_SIZE));
    deliver(s, first);
    EXPECT_EQ(s->partial_line, "Ann arrive");
    deliver(s, second);
    EXPECT_EQ(s->partial_line, "Bob ");
    deliver(s, "bows.\r\n");
    const std::string shown = t.out();
    EXPECT_NE(shown.find("\r\nAnn arrives.\r\nIt rains.\r\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\r\nBob bows.\r\n"), std::string::npos) << shown;
    EXPECT_EQ(wire(), "greet Ann Bob\r\n");
}

// A session opened again keeps its multi-line actions but not what was under way.
TEST_F(MultiLineRelay, ReconnectedSessionStartsWithNothingUnderWay) {
    client.switches.message_flags.fill(0);
    Session* s = open("mud");
    t.type(GREET);
    deliver(s, "Ann arrives.\r\n");
    hang_up(s);
    t.type("#reconnect");
    ASSERT_TRUE(server.wait_for_connections(2));
    Session* again = find_session(client, "mud");
    ASSERT_NE(again, nullptr);
    deliver(again, "Bob bows.\r\nCy arrives.\r\nDee bows.\r\n", 1);
    EXPECT_EQ(wire(1), "greet Cy Dee\r\n");
}

}  // namespace
}  // namespace quorle
