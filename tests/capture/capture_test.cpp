// Capture buffers through real loopback sessions: #capture in actions (kept or taken out of the
// output, plain and split), colours, the bound on a buffer, GMCP chat routed with no action,
// #buffer, #search -b, a reconnect, #write and read back, and Lua's quorle.capture.
#include "capture/capture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lua/lua_fixture.h"
#include "session/relay_fixture.h"
#include "support/scratch_dir.h"

namespace quorle::test {
namespace {

// Telnet IAC SE, which closes a subnegotiation.
const std::string SE = "\xff\xf0";
// IAC WILL with option 201, the server's offer to send GMCP.
const std::string WILL_GMCP = "\xff\xfb\xc9";

// Frames a message as IAC SB 201, the text, IAC SE. The text goes in as it is, so it must hold no
// \xff byte, which Telnet would read as the start of a command.
std::string gmcp(const std::string& text) {
    return "\xff\xfa\xc9" + text + SE;
}

// The texts a buffer holds, oldest first; empty when there is no such buffer.
std::vector<std::string> held(const Session* s, const std::string& buffer) {
    std::vector<std::string> lines;
    // Callers that must tell a missing buffer from an empty one use find_capture instead.
    const LineRing* ring = find_capture(*s, buffer);
    if (!ring) return lines;
    // Line numbers need not start at 0, so the walk goes from first() up to end(), which is one
    // past the newest line.
    for (std::uint64_t n = ring->first(); n < ring->end(); ++n)
        lines.emplace_back(ring->at(n).text);
    return lines;
}

// Gives each test an open session named mud. A fatal failure in SetUp keeps the test body from
// running, so tests use s without checking it, and the closing t.out() drops what opening the
// session wrote.
class CaptureTest : public RelayTest {
  protected:
    Session* s = nullptr;
    void SetUp() override {
        s = open("mud");
        ASSERT_NE(s, nullptr);
        client.switches.message_flags.fill(0);
        t.out();
    }
    // Returns everything written since the last out(), not just the answer to this line, so
    // callers empty the record first when earlier steps printed something.
    std::string typed(const std::string& line) {
        t.type(line);
        return t.out();
    }
};

struct RouteCase {
    const char* name;
    const char* option;  // the #capture option word, or ""
    bool split;
    bool shown;          // the line reaches the output area
    const char* prefix;  // put before it there
};

class CaptureRouteTest : public CaptureTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(CaptureRouteTest, ActionSendsItsLineToTheBufferAndKeepsOrTakesItFromTheOutput) {
    const RouteCase& c = GetParam();
    t.type(std::string("#action {%1 tells you %2} {#capture {chat} ") + c.option + "}");
    if (c.split) t.type("#split 10");
    t.out();
    // Taken after the setup commands, so that only the delivered lines are counted.
    const std::size_t before = s->scrollback.lines.size();
    deliver(s, "a goblin hits you\r\nBob tells you hello\r\nthe goblin dies\r\n");
    const std::string shown = t.out();

    // The [chat] name is added for display only; the buffer holds the bare line.
    EXPECT_EQ(held(s, "chat"), std::vector<std::string>{"Bob tells you hello"});
    EXPECT_NE(shown.find("a goblin hits you\r\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("the goblin dies\r\n"), std::string::npos) << shown;
    const std::string line = std::string(c.prefix) + "Bob tells you hello\r\n";
    // The first search checks the prefix, the second that a hidden line is missing in any form.
    EXPECT_EQ(shown.find(line) != std::string::npos, c.shown) << shown;
    EXPECT_EQ(shown.find("Bob tells you hello") != std::string::npos, c.shown) << shown;
    // What the output showed is what the scrollback holds.
    EXPECT_EQ(s->scrollback.lines.size() - before, c.shown ? 3u : 2u);
}

// gag takes a line out only in split mode; in plain mode a captured line is displayed behind its
// buffer's name with or without it. The last argument builds the test names from the name field,
// so those must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Routes, CaptureRouteTest,
                         ::testing::Values(RouteCase{"PlainKeep", "", false, true, "[chat] "},
                                           RouteCase{"PlainGagStillShowsItNamed", "gag", false,
                                                     true, "[chat] "},
                                           RouteCase{"SplitKeep", "keep", true, true, ""},
                                           RouteCase{"SplitGag", "gag", true, false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureTest, ColoursAndHighlightsStayInTheCapturedLine) {
    t.type("#action {tells you} {#capture chat}");
    // The highlight codes end up around Bob in the buffer, so a line is stored as it stands after
    // highlighting.
    t.type("#highlight {green} {Bob}");
    deliver(s, "\x1b[31mBob tells you\x1b[0m hi\r\n");
    // The server's colours, and the highlight's around the name.
    EXPECT_EQ(held(s, "chat"),
              std::vector<std::string>{"\x1b[31m\x1b[;32mBob\x1b[m tells you\x1b[0m hi"});
}

TEST_F(CaptureTest, ABufferKeepsItsNewestThousandLinesWithTheirTimes) {
    t.type("#action {^chat %1} {#capture chat}");
    // A fixed clock makes the stored time checkable.
    t.platform.clock = 1700000000;
    std::string block;
    // Of 1005 lines, 0 to 4 drop out, leaving chat 5 as the oldest and chat 1004 as the newest,
    // 1000 in all.
    for (int i = 0; i < 1005; ++i)
        block += "chat " + std::to_string(i) + "\r\n";
    deliver(s, block);
    const LineRing* ring = find_capture(*s, "chat");
    ASSERT_NE(ring, nullptr);
    ASSERT_EQ(ring->size(), DEFAULT_CAPTURE_LINES);
    EXPECT_EQ(ring->at(ring->first()).text, "chat 5");
    EXPECT_EQ(ring->at(ring->end() - 1).text, "chat 1004");
    EXPECT_EQ(ring->at(ring->end() - 1).time, 1700000000);
}

TEST_F(CaptureTest, CaptureTakesOnlyTheLineItFiredOnAndNeedsOne) {
    // Typed by hand, the command has no server line behind it.
    EXPECT_EQ(typed("#capture chat"), "#CAPTURE: NO SERVER LINE TO CAPTURE.\n\r");
    EXPECT_EQ(typed("#capture chat maybe"),
              "#Syntax: #capture {buffer} [keep|gag], or #capture gmcp {buffer|off}\n\r");
    // An action that fired on a line and then did not capture leaves the next line alone, and a
    // line captured twice goes to the buffer named last.
    t.type("#action {^one} {#capture a;#capture b}");
    deliver(s, "one\r\ntwo\r\n");
    EXPECT_EQ(held(s, "a"), std::vector<std::string>{});
    EXPECT_EQ(held(s, "b"), std::vector<std::string>{"one"});
}

TEST_F(CaptureTest, BufferListsTheLastLinesWithTimesAndNamesTheBuffers) {
    t.type("#action {^say %1} {#capture {chat room}}");
    deliver(s, "say 1\r\nsay \x1b[1m2\x1b[0m\r\nsay 3\r\n");
    t.out();
    // A pattern is used because the times of day vary. The line with colour codes gets an extra
    // \x1b[0m at its end, so its colours cannot run on; say 3 has no codes and gets none.
    const std::regex listing(
        "#BUFFER \\{chat room\\}:\n\r"
        "\\[\\d\\d:\\d\\d:\\d\\d\\] say \x1b\\[1m2\x1b\\[0m\x1b\\[0m\n\r"
        "\\[\\d\\d:\\d\\d:\\d\\d\\] say 3\n\r");
    const std::string two = typed("#buffer {chat room} 2");
    EXPECT_TRUE(std::regex_match(two, listing)) << two;
    EXPECT_EQ(typed("#buffer"), "#CAPTURE GMCP: OFF.\n\r#BUFFER {chat room}: 3 LINES\n\r");
    EXPECT_EQ(typed("#buffer nosuch"), "#NO BUFFER {nosuch}.\n\r");
    // Zero and non-numbers get the syntax line, not an empty listing.
    EXPECT_EQ(typed("#buffer {chat room} 0"), "#Syntax: #buffer {name} [count]\n\r");
    EXPECT_EQ(typed("#buffer {chat room} x"), "#Syntax: #buffer {name} [count]\n\r");
}

TEST_F(CaptureTest, SearchDashBSearchesOneBufferNotTheScrollback) {
    t.type("#action {^say %1} {#capture chat}");
    // The second line has the word but is not captured, so it must not be found. In the third,
    // colour codes split hello, so a match shows that the search looks past them.
    deliver(s, "say hello there\r\nhello outside\r\nsay \x1b[31mhel\x1b[0mlo again\r\nsay bye\r\n");
    t.out();
    EXPECT_EQ(typed("#search -b chat hello"),
              "#SEARCH RESULTS IN BUFFER {chat}:\n\rsay hello there\n\r"
              "say \x1b[31mhel\x1b[0mlo again\x1b[0m\n\r#END OF SEARCH RESULTS (2 MATCHES).\n\r");
    // The buffer name may be joined to -b. The line ending in again fails the pattern at its last
    // letter, so one match remains and the limit of 1 cuts nothing.
    EXPECT_EQ(typed("#search -n 1 -bchat -r ^say h.*e$"),
              "#SEARCH RESULTS IN BUFFER {chat}:\n\rsay hello there\n\r"
              "#END OF SEARCH RESULTS (1 MATCH).\n\r");
    // Three lines match and the limit keeps the newest, which the closing line reports.
    EXPECT_EQ(typed("#search -n 1 -b chat say"),
              "#SEARCH RESULTS IN BUFFER {chat}:\n\rsay bye\n\r"
              "#END OF SEARCH RESULTS (LAST 1 OF 3 MATCHES).\n\r");
    EXPECT_EQ(typed("#search -b nosuch x"), "#NO BUFFER {nosuch}.\n\r");
    // The search's own lines went to no scrollback line.
    const std::size_t lines = s->scrollback.lines.size();
    t.type("#search -b chat bye");
    EXPECT_EQ(s->scrollback.lines.size(), lines);
}

TEST_F(CaptureTest, GmcpChannelTextGoesToTheRoutedBufferWithoutAnAction) {
    deliver(s, WILL_GMCP);
    // The text value ends in a JSON-escaped \r\n, which is stripped before storing: the buffer
    // gets "Bob: hi".
    const std::string tell = gmcp(
        "Comm.Channel.Text {\"channel\":\"ooc\",\"talker\":\"Bob\",\"text\":\"Bob: hi\\r\\n\"}");
    deliver(s, tell);
    EXPECT_EQ(find_capture(*s, "chat"), nullptr) << "no route set";

    EXPECT_EQ(typed("#capture gmcp"), "#CAPTURE GMCP: OFF.\n\r");
    t.type("#capture gmcp {chat}");
    EXPECT_EQ(typed("#capture gmcp"), "#CAPTURE GMCP: {chat}\n\r");
    // Only the first message is a Comm.Channel.Text object with a string in text. The others, a
    // different message, a number and a bare string, are ignored without output.
    deliver(s, tell + gmcp("Comm.Channel.List [\"ooc\"]") +
                   gmcp("Comm.Channel.Text {\"channel\":\"ooc\",\"text\":7}") +
                   gmcp("Comm.Channel.Text \"Bob: not an object\""));
    EXPECT_EQ(held(s, "chat"), std::vector<std::string>{"Bob: hi"});
    EXPECT_EQ(t.out(), "") << "nothing drawn in the output area";

    t.type("#capture gmcp off");
    deliver(s, tell);
    // Turning the route off stops new lines but keeps those already held.
    EXPECT_EQ(held(s, "chat").size(), 1u);
}

TEST_F(CaptureTest, AReconnectKeepsTheBuffers) {
    t.type("#action {^say %1} {#capture chat}");
    deliver(s, "say before\r\n");
    hang_up(s);
    t.type("#reconnect");
    ASSERT_TRUE(server.wait_for_connections(2));
    // Looked up again by name, since the reconnect need not keep the same Session object behind s.
    Session* again = find_session(client, "mud");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(held(again, "chat"), std::vector<std::string>{"say before"});
    // The 1 picks the second connection, the one made by the reconnect.
    deliver(again, "say after\r\n", 1);
    EXPECT_EQ(held(again, "chat"), (std::vector<std::string>{"say before", "say after"}));
}

TEST_F(CaptureTest, WriteSavesTheGmcpRouteAndThePanesAndReadBringsThemBack) {
    ScratchDir dir("capture");
    const std::string file = (dir.path() / "saved.rc").string();
    t.type("#capture gmcp {chat room}");
    t.type("#pane {chat} {5} {top} {chat room}");
    t.type("#pane {hp} {2} {bottom} {hp}");
    t.type("#write {" + file + "}");
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("#capture {gmcp} {chat room}\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("#pane {chat} {5} {top} {chat room}\n#pane {hp} {2} {bottom} {hp}\n"),
              std::string::npos)
        << text.str();

    // This client has no session, so the route and the panes must belong to the client itself.
    TestClient fresh;
    fresh.type("#read {" + file + "}");
    EXPECT_EQ(fresh.client.capture.gmcp_buffer, "chat room");
    fresh.out();
    fresh.type("#pane");
    EXPECT_EQ(fresh.out(),
              "#PANE {chat} {5} {top} {chat room}\n\r#PANE {hp} {2} {bottom} {hp}\n\r");
    // Panes and route are removed before the second #write to the same path, so finding neither
    // there also shows that the file is replaced, not added to.
    fresh.type("#unpane chat");
    fresh.type("#unpane hp");
    // Without a route or panes nothing of them is written.
    fresh.type("#capture gmcp off");
    fresh.type("#write {" + file + "}");
    std::ifstream again(file);
    std::stringstream rest;
    rest << again.rdbuf();
    EXPECT_EQ(rest.str().find("#capture"), std::string::npos) << rest.str();
    EXPECT_EQ(rest.str().find("#pane"), std::string::npos) << rest.str();
}

// Opens the file anew at each call, so it can look at a log that is still being written. A file
// that cannot be opened gives an empty string.
std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t count_in(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    // Moving on by one character would also count overlapping matches; the pieces used here cannot
    // overlap themselves.
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

TEST_F(CaptureTest, ABufferOutOfSightGivesOneNoticeUntilThePlayerLooksWhenAskedTo) {
    const std::string notice = "#ACTIVITY IN BUFFER {chat}.";
    t.type("#action {^tell} {#capture {chat} gag}");
    t.type("#action {^say} {#capture {says}}");
    EXPECT_EQ(typed("#buffer chat notice"), "#BUFFER {chat} NOTICES: OFF.\n\r");
    EXPECT_EQ(typed("#buffer chat notice maybe"), "#Syntax: #buffer {name} notice [on|off]\n\r");
    t.type("#split");
    t.out();
    // The split matters: there a gagged line is not displayed, so its absence from view alone must
    // not cause a notice.
    deliver(s, "tell unasked\r\n");
    EXPECT_EQ(t.out().find("#ACTIVITY"), std::string::npos) << "off unless asked for";

    t.type("#buffer chat notice on");
    t.type("#buffer says notice on");
    t.out();
    // Two gagged lines give one notice, since the second arrives before the player has looked. The
    // says buffer has notices on too, but its line stays in the output.
    deliver(s, "tell one\r\ntell two\r\nsay in sight\r\n");
    std::string out = t.out();
    EXPECT_EQ(count_in(out, notice), 1u) << out;
    EXPECT_EQ(out.find("{says}"), std::string::npos) << "a line kept in the output is in sight";
    deliver(s, "tell three\r\n");
    EXPECT_EQ(t.out().find(notice), std::string::npos);
    // Looked at, the buffer gives a notice again.
    t.type("#buffer chat");
    t.out();
    deliver(s, "tell four\r\n");
    EXPECT_NE(t.out().find(notice), std::string::npos);
    t.type("#search -b chat four");
    t.type("#pane {chat} {3} {top} {chat}");
    t.out();
    deliver(s, "tell in a pane\r\n");
    EXPECT_EQ(t.out().find("#ACTIVITY"), std::string::npos) << "a pane shows it";
    t.type("#unpane chat");
    t.type("#unsplit");
    t.out();
    deliver(s, "tell plain\r\n");
    EXPECT_EQ(t.out().find("#ACTIVITY"), std::string::npos) << "plain mode shows it, named";

    // Another session's buffer is named with its session.
    LoopbackServer other;
    open("b", 0, &other);
    // The line arrives for mud after session b was opened, so it is out of sight even without a
    // split, and the notice has to name the session.
    deliver(s, "tell away\r\n");
    EXPECT_NE(t.out().find("#ACTIVITY IN BUFFER {chat} OF SESSION 'mud'."), std::string::npos);

    ScratchDir dir("notice");
    const std::string file = (dir.path() / "saved.rc").string();
    t.type("#write {" + file + "}");
    // Both settings are written as commands that turn the notices on again when the file is read.
    EXPECT_NE(file_text(file).find("#buffer {chat} {notice} {on}\n#buffer {says} {notice} {on}\n"),
              std::string::npos)
        << file_text(file);
    t.type("#buffer chat notice off");
    t.out();
    EXPECT_EQ(typed("#buffer chat notice"), "#BUFFER {chat} NOTICES: OFF.\n\r");
}

TEST_F(CaptureTest, ABufferLogGetsItsLinesAsTheyComeInTheLogsStyle) {
    ScratchDir dir("buffer-log");
    const std::string plain = (dir.path() / "chat.log").string();
    const std::string html = (dir.path() / "chat.html").string();
    const std::string session_log = (dir.path() / "session.log").string();
    t.type("#action {^tell} {#capture {chat} gag}");
    // Neither a missing file name nor a path that cannot be opened turns logging on; the next
    // command still starts it.
    EXPECT_EQ(typed("#buffer chat log"), "#SPECIFY A FILENAME.\n\r");
    EXPECT_EQ(typed("#buffer chat log /nonexistent/dir/x"), "#COULDN'T OPEN FILE.\n\r");
    EXPECT_EQ(typed("#buffer chat log {" + plain + "}"), "#OK. LOGGING BUFFER {chat}.....\n\r");
    // The session's own log is another one, opened and closed as it always was.
    t.type("#log {" + session_log + "}");
    deliver(s, "tell \x1b[31mred\x1b[0m\r\nroom\r\ntell two\r\n");
    // Read while the log is open, so lines must reach the file as they arrive. The uncaptured room
    // is missing, colour codes stay raw, and \r\n becomes \n.
    EXPECT_EQ(file_text(plain), "tell \x1b[31mred\x1b[0m\ntell two\n");
    t.type("#log");
    // The session log has all three lines, captured or not.
    EXPECT_EQ(file_text(session_log), "tell \x1b[31mred\x1b[0m\nroom\ntell two\n");

    // A reconnect carries the log on.
    hang_up(s);
    t.type("#reconnect");
    ASSERT_TRUE(server.wait_for_connections(2));
    Session* again = find_session(client, "mud");
    ASSERT_NE(again, nullptr);
    deliver(again, "tell after\r\n", 1);
    EXPECT_EQ(file_text(plain), "tell \x1b[31mred\x1b[0m\ntell two\ntell after\n");
    t.out();
    // With a log open, the command without a file name closes it; with none open, the same command
    // asked for a name.
    EXPECT_EQ(typed("#buffer chat log"), "#OK. LOGGING OF BUFFER {chat} TURNED OFF.\n\r");
    deliver(again, "tell unlogged\r\n", 1);
    // The three line ends belong to red, two and after, so the line delivered after closing was
    // not written.
    EXPECT_EQ(count_in(file_text(plain), "\n"), 3u);

    t.type("#buffer chat log html stamp {" + html + "}");
    deliver(again, "tell \x1b[31mred\x1b[0m\r\n", 1);
    // The log is closed before the page is read, because the check covers the closing tags at its
    // end.
    t.type("#buffer chat log");
    const std::string page = file_text(html);
    EXPECT_NE(page.find("<pre>\n"), std::string::npos) << page;
    // The stamp depends on the clock, so its form is matched and not its value. The red code turns
    // into a span and the reset into its closing tag.
    EXPECT_TRUE(
        std::regex_search(page, std::regex(R"(\n\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )"
                                           R"(tell <span style="color:#cd0000;">red</span>\n)")))
        << page;
    // The three closing tags with their newlines are 7 + 8 + 8 = 23 characters.
    EXPECT_EQ(page.substr(page.size() - 23), "</pre>\n</body>\n</html>\n");

    // On Linux /dev/full opens normally but fails writes for lack of space, so the error appears
    // when a line is delivered, not when the log is started.
    t.type("#buffer chat log /dev/full");
    t.out();
    deliver(again, "tell full\r\n", 1);
    EXPECT_NE(t.out().find("#LOG OF BUFFER {chat} FAILED (No space left on device) - LOGGING "
                           "TURNED OFF."),
              std::string::npos);
    // A failed log is also dropped from the session's list, so later lines have no log to write
    // to.
    EXPECT_TRUE(again->captures.logs.empty());
}

TEST(LuaCapture, ATriggerCapturesItsLineKeptOrTakenOut) {
    LuaRig rig;
    // Split mode is needed for the second trigger, since in plain mode a gagged line is still
    // displayed behind its buffer's name.
    rig.tc.type("#split 10");
    // Without a second argument the line stays in the output, and false takes it out. Both
    // triggers fill the same buffer, in order of arrival.
    rig.lua("quorle.action('tells you', function(l) quorle.capture('chat') end)");
    rig.lua("quorle.action('shouts', function(l) quorle.capture('chat', false) end)");
    rig.tc.out();
    rig.deliver("Bob tells you hi\r\nAnn shouts HEY\r\n");
    const std::string shown = rig.tc.out();
    EXPECT_EQ(held(rig.s, "chat"),
              (std::vector<std::string>{"Bob tells you hi", "Ann shouts HEY"}));
    EXPECT_NE(shown.find("Bob tells you hi"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Ann shouts HEY"), std::string::npos) << shown;
}

}  // namespace
}  // namespace quorle::test
