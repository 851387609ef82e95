// The incoming pipeline end to end inside the process: real loopback servers send the bytes, and
// what the player sees is compared byte for byte. Which lines the trigger steps saw is read back
// from the server: a recorder action sends every processed line to it.
#include "session/pipeline.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "session/relay_fixture.h"
#include "session/session.h"

namespace quorle::test {
namespace {

class PipelineTest : public RelayTest {
  protected:
    Session* a = nullptr;

    void SetUp() override {
        a = open("a");
        t.out();
    }

    // Every processed line of `s` is sent back to its server as "seen <line>", an empty line
    // as "empty".
    void record_lines() {
        t.type("#action {^%0} {seen %0} {1}");
        t.type("#action {^} {empty} {2}");
        t.out();
    }

    // The processed lines the server has been told about, once `count` of them have arrived.
    std::vector<std::string> seen_lines(std::size_t count, int connection = 0) {
        server.wait_for([&](const std::string& got) { return split_sent(got).size() >= count; },
                        connection);
        std::vector<std::string> lines;
        for (std::string sent : split_sent(server.received(connection))) {
            // A 255 in the text goes doubled on the wire (telnet's IAC); the server reads one.
            for (std::size_t at = sent.find("\xff\xff"); at != std::string::npos;
                 at = sent.find("\xff\xff", at + 1))
                sent.erase(at, 1);
            lines.push_back(sent == "empty" ? "" : sent.substr(5));
        }
        return lines;
    }

    static std::vector<std::string> split_sent(const std::string& got) {
        std::vector<std::string> lines;
        std::size_t pos = 0;
        for (std::size_t end; (end = got.find("\r\n", pos)) != std::string::npos; pos = end + 2)
            lines.push_back(got.substr(pos, end - pos));
        return lines;
    }
};

struct BlockCase {
    const char* name;
    std::vector<std::string> blocks;  // delivered one after the other
    std::string shown;
    std::vector<std::string> processed;
};

const BlockCase kBlockCases[] = {
    {"CrLfThenPrompt", {"abc\r\nde"}, "abc\r\nde", {"abc", "de"}},
    {"EndsWithLineEnd", {"x\r\n"}, "x\r\n", {"x", ""}},
    // Two line ends in a row are one line end; a third starts an empty line.
    {"LfLf", {"a\n\nb\n\n\nc"}, "a\n\nb\n\n\nc", {"a", "b", "", "c"}},
    {"LoneCrAndLfCr", {"a\rb\n\rc"}, "a\rb\n\rc", {"a", "b", "c"}},
    // A NUL ends what the block shows.
    {"NulEndsText", {std::string("ab\0cd\r\n", 7)}, "ab", {"ab"}},
    // Telnet commands are taken out; a block of nothing else still counts as data.
    {"TelnetCommandsOnly", {"\xff\xf1\xff\xf1"}, "", {""}},
    {"TelnetInsideLine", {"he\xff\xf1llo\r\n"}, "hello\r\n", {"hello", ""}},
    // A command cut by the end of a read is finished by the next one.
    {"TelnetIacAtBlockEnd",
     {"ab\xff",
      "\xf1"
      "cd\r\n"},
     "abcd\r\n",
     {"ab", "cd", ""}},
    {"TelnetSubnegotiationAcrossReads",
     {"ab\xff\xfa\xc9x",
      "y\xff\xf0"
      "cd"},
     "abcd",
     {"ab", "cd"}},
    // GA and EOR finish a prompt: processed and shown at once, the byte after them kept, and the
    // line end that follows later processes no second copy.
    {"PromptByGa",
     {"HP:100> \xff\xf9You are hit.\r\n"},
     "HP:100> You are hit.\r\n",
     {"HP:100> ", "You are hit.", ""}},
    {"PromptByEor", {"HP:9> \xff\xef", "\r\nok\r\n"}, "HP:9> \r\nok\r\n", {"HP:9> ", "", "ok", ""}},
    {"EscapedIac",
     {"a\xff\xff"
      "b\r\n"},
     "a\xff"
     "b\r\n",
     {"a\xff"
      "b",
      ""}},
    {"SubnegotiationNeverShown",
     {"\xff\xfa\xc9"
      "Char.Vitals {\"hp\":100}\xff\xff\xff\xf0"
      "After\r\n"},
     "After\r\n",
     {"After", ""}},
    // A server line that reads "." is a line like any other: only a gag hides a line.
    {"DotLineShown", {"a\r\n.\r\nb"}, "a\r\n.\r\nb", {"a", ".", "b"}},
    {"DotAtBlockEndShown", {"a\r\n."}, "a\r\n.", {"a", "."}},
};

class BlockTest : public PipelineTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(BlockTest, ShowsAndProcesses) {
    const BlockCase& c = GetParam();
    record_lines();
    std::string shown;
    for (const std::string& block : c.blocks) {
        EXPECT_EQ(deliver(a, block), 0);
        shown += t.out();
    }
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(seen_lines(c.processed.size()), c.processed);
    EXPECT_EQ(client.active_session, a);
}

INSTANTIATE_TEST_SUITE_P(Blocks, BlockTest, ::testing::ValuesIn(kBlockCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipelineTest, BlockShownInOneWriteAndColumnFollowsLastLine) {
    EXPECT_EQ(deliver(a, "one\r\ntwo\r\nprompt> "), 0);
    ASSERT_EQ(t.platform.writes.size(), 1u);
    EXPECT_EQ(t.platform.writes[0], "one\r\ntwo\r\nprompt> ");
    EXPECT_EQ(client.screen.output_column, 9);
    EXPECT_EQ(client.screen.input_disturbed, 1);
}

// Two firing lines among others in one block: what comes before each firing line is written
// before the action's output, so that output sits directly above the line that fired it.
struct FiringCase {
    const char* name;
    bool split;
    bool redraw;  // with a typed line that stands at the cursor
    std::vector<std::string> writes;
};

std::string placed(const std::string& text) {
    return "\x1b[u" + text + "\x1b[s\x1b[11;1f";
}

const std::string kFiringBlock =
    "room\r\nA fires here\r\nexits\r\nB fires too\r\nafter\r\nprompt> ";

const FiringCase kFiringCases[] = {
    {"Plain",
     false,
     false,
     {"room\r\n", "ACTION-A\n\r", "A fires here\r\nexits\r\n", "ACTION-B\n\r",
      "B fires too\r\nafter\r\nprompt> "}},
    {"Split",
     true,
     false,
     {placed("room\r\n"), placed("ACTION-A\n\r"), placed("A fires here\r\nexits\r\n"),
      placed("ACTION-B\n\r"), placed("B fires too\r\nafter\r\nprompt> ")}},
    // The typed line goes before every text and comes back after every message; where it
    // started is known once it has been drawn again at the start of a row.
    {"PlainRedraw",
     false,
     true,
     {"\b\b\b\b\x1b[Kroom\r\n", "ACTION-A\n\r", "look", "\r\x1b[JA fires here\r\nexits\r\n",
      "ACTION-B\n\r", "look", "\r\x1b[JB fires too\r\nafter\r\nprompt> ", "look"}},
};

class FiringTest : public PipelineTest, public ::testing::WithParamInterface<FiringCase> {};

TEST_P(FiringTest, ActionOutputSitsDirectlyAboveItsLine) {
    const FiringCase& c = GetParam();
    t.type("#action {A fires} {#showme ACTION-A}");
    t.type("#action {B fires} {#showme ACTION-B}");
    if (c.split) t.type("#split 10");
    const std::string dir = ::testing::TempDir();
    const std::string log = dir + "/firing_" + c.name + ".log";
    t.type("#log ansi " + log);
    t.out();
    if (c.redraw) {
        client.switches.redraw_on = 1;
        client.editor.input_line = "look";
        client.screen.input_disturbed = 0;
    }
    // The open line holds the prompt of the last command; the block's first line goes on it.
    const std::uint64_t from = a->scrollback.lines.end();

    EXPECT_EQ(deliver(a, kFiringBlock), 0);
    EXPECT_EQ(t.platform.writes, c.writes);
    EXPECT_EQ(client.screen.output_column, c.redraw ? 4 : 9);

    // The scrollback and a log of shown lines keep the screen's order.
    const std::vector<std::string> order = {"> room",   "ACTION-A",    "A fires here", "exits",
                                            "ACTION-B", "B fires too", "after",        "prompt> "};
    std::vector<std::string> kept;
    for (std::uint64_t n = from; n < a->scrollback.total(); ++n)
        kept.emplace_back(a->scrollback.text(n));
    EXPECT_EQ(kept, order);
    t.type("#log");
    std::FILE* file = std::fopen(log.c_str(), "r");
    ASSERT_NE(file, nullptr);
    std::string logged(4096, '\0');
    logged.resize(std::fread(logged.data(), 1, logged.size(), file));
    std::fclose(file);
    std::remove(log.c_str());
    std::size_t at = 0;
    for (const std::string& line : order) {
        if (line == "prompt> ") break;  // a log line waits for its line end
        const std::size_t found = logged.find(line + "\n", at);
        EXPECT_NE(found, std::string::npos) << line << " out of order in " << logged;
        if (found != std::string::npos) at = found + line.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Firing, FiringTest, ::testing::ValuesIn(kFiringCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipelineTest, BlockWithoutFiringActionKeepsOneWrite) {
    t.type("#action {A fires} {#showme ACTION-A}");
    t.type("#action {^exits: none} {#showme ACTION-B}");
    t.out();
    const std::string block = "room\r\nA quiet line\r\nexits: north\r\n> ";
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "plain");
        if (split) t.type("#split 10");
        t.out();
        EXPECT_EQ(deliver(a, block), 0);
        EXPECT_EQ(t.platform.writes, std::vector<std::string>{split ? placed(block) : block});
        t.out();
    }
}

// An action that fires on the first line of a block, or on a prompt at its end, has nothing
// before it to show, or shows what came before the prompt; the prompt keeps no line end.
TEST_F(PipelineTest, FiringOnTheFirstLineAndOnTheClosingPrompt) {
    t.type("#action {^first} {#showme ONE}");
    t.type("#action {^HP:} {#showme TWO}");
    t.out();
    EXPECT_EQ(deliver(a, "first\r\nmiddle\r\nHP:100> "), 0);
    EXPECT_EQ(t.platform.writes,
              (std::vector<std::string>{"ONE\n\r", "first\r\nmiddle\r\n", "TWO\n\r", "HP:100> "}));
    EXPECT_EQ(client.screen.output_column, 9);
}

// A line cut by a full block is processed once, whole, in the next block: its action's output
// goes above it there, after the lines that block shows before it.
TEST_F(PipelineTest, FiringLineCutByAFullBlock) {
    t.type("#action {hello world} {#showme GREETED}");
    t.out();
    const std::string first = std::string(505, 'x') + "\r\n" + "hello";  // exactly 512 bytes
    server.send(first + " world\r\n");
    ASSERT_TRUE(wait_for_bytes(a->link.socket, 520));
    ASSERT_EQ(process_session_input(client, a), 0);
    EXPECT_EQ(t.out(), std::string(505, 'x') + "\r\n");
    ASSERT_EQ(process_session_input(client, a), 0);
    EXPECT_EQ(t.platform.writes, (std::vector<std::string>{"GREETED\n\r", "hello world\r\n"}));
}

TEST_F(PipelineTest, LineCutByFullBlockIsJoinedWithTheNextBlock) {
    record_lines();
    const std::string first = std::string(505, 'x') + "\r\n" + "hello";  // exactly 512 bytes
    ASSERT_EQ(first.size(), 512u);
    server.send(first + " world\r\n");
    ASSERT_TRUE(wait_for_bytes(a->link.socket, 520));

    ASSERT_EQ(process_session_input(client, a), 0);
    EXPECT_EQ(a->link.block_was_full, 1);
    EXPECT_EQ(t.out(), std::string(505, 'x') + "\r\n");
    EXPECT_EQ(client.screen.output_column, 1);

    ASSERT_EQ(process_session_input(client, a), 0);
    EXPECT_EQ(a->link.previous_block_full, 1);
    EXPECT_EQ(t.out(), "hello world\r\n");
    EXPECT_EQ(seen_lines(3), (std::vector<std::string>{std::string(505, 'x'), "hello world", ""}));
}

// Lines that arrive together are read ahead in one go and still handed to the pipeline in
// 512-byte blocks: one screen write per block, every line processed once and whole, also where a
// block boundary cuts it.
TEST_F(PipelineTest, LinesReadAheadTogetherAreShownBlockByBlock) {
    std::vector<std::string> lines;
    std::string flood;
    for (int i = 0; flood.size() < 5000; ++i) {
        lines.push_back("line " + std::to_string(i) + " " +
                        std::string(static_cast<std::size_t>(i * 37 % 190), 'a' + i % 26));
        flood += lines.back() + "\r\n";
    }

    // With no action firing, one write per block.
    EXPECT_EQ(deliver(a, flood), 0);
    EXPECT_EQ(t.platform.writes.size(), (flood.size() + 511) / 512);
    EXPECT_EQ(t.out(), flood);

    // The recorder fires on every line, so the blocks are written line by line.
    record_lines();
    EXPECT_EQ(deliver(a, flood), 0);
    EXPECT_EQ(t.out(), flood);

    // A CR LF pair cut by a block boundary ends an extra, empty line; only the text lines count.
    auto text_lines = [](const std::vector<std::string>& sent) {
        std::vector<std::string> kept;
        for (const std::string& line : sent)
            if (line != "empty") kept.push_back(line.substr(5));
        return kept;
    };
    server.wait_for(
        [&](const std::string& got) { return text_lines(split_sent(got)).size() >= lines.size(); });
    EXPECT_EQ(text_lines(split_sent(server.received(0))), lines);
}

TEST_F(PipelineTest, LongLineWithoutLineEndIsShownInPiecesWithNothingLost) {
    // Each piece is sent back as it was processed, so the server sees the pieces' sizes.
    t.type("#action {^%0} {%0}");
    t.out();
    std::string line;
    for (int i = 0; line.size() < 10000; ++i)
        line += "abcfghijklmopqrtvxyz"[i % 20];
    line.resize(10000);

    EXPECT_EQ(deliver(a, line), 0);
    EXPECT_EQ(t.out(), line);
    EXPECT_LE(a->partial_line.size(), MAX_TEXT);

    const std::string sent = received(line.size());
    std::string joined;
    std::size_t pos = 0;
    for (std::size_t end; (end = sent.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
        EXPECT_LE(end - pos, MAX_TEXT);
        joined += sent.substr(pos, end - pos);
    }
    EXPECT_EQ(joined, line);
}

TEST_F(PipelineTest, SplitModePlacesTheBlockAtTheSavedOutputPosition) {
    t.type("#split 10");
    t.out();
    EXPECT_EQ(deliver(a, "abc\r\nde"), 0);
    EXPECT_EQ(t.out(), "\x1b[uabc\r\nde\x1b[s\x1b[11;1f");
    EXPECT_EQ(client.screen.output_column, 3);
}

TEST_F(PipelineTest, RedrawWritesTheTypedLineAfterTheText) {
    client.switches.redraw_on = 1;
    client.editor.input_line = "look";
    client.screen.input_disturbed = 0;
    // The typed line stands at the cursor: it goes before the text and comes back after it.
    EXPECT_EQ(deliver(a, "hi\r\n"), 0);
    EXPECT_EQ(t.platform.writes, (std::vector<std::string>{"\b\b\b\b\x1b[Khi\r\n", "look"}));
    EXPECT_EQ(client.screen.input_disturbed, 0);
    EXPECT_EQ(client.screen.output_column, 4);
    t.out();
    // Drawn again at the start of a row, it is erased from there; after a prompt the text goes
    // on behind the prompt.
    EXPECT_EQ(deliver(a, "there\r\nHP> "), 0);
    EXPECT_EQ(t.platform.writes, (std::vector<std::string>{"\r\x1b[Jthere\r\nHP> ", "look"}));
    t.out();
    EXPECT_EQ(deliver(a, "ok\r\n"), 0);
    EXPECT_EQ(t.platform.writes, (std::vector<std::string>{"\b\b\b\b\x1b[Kok\r\n", "look"}));
    t.out();
    // A gagged block shows nothing and leaves the typed line alone.
    t.type("#gag {noise}");
    t.out();
    EXPECT_EQ(deliver(a, "noise\r\n"), 0);
    EXPECT_EQ(t.out(), "");
    // Without #redraw the bytes are the text alone.
    client.switches.redraw_on = 0;
    EXPECT_EQ(deliver(a, "plain\r\n"), 0);
    EXPECT_EQ(t.out(), "plain\r\n");
}

TEST_F(PipelineTest, LogGetsTheBlockWithoutCrAndNulBeforeAnyGag) {
    t.type("#gag {secret}");
    t.out();
    a->log.file = std::tmpfile();
    ASSERT_NE(a->log.file, nullptr);

    EXPECT_EQ(deliver(a, std::string("a\r\nsecret\r\nb\0after\r\n", 20)), 0);
    EXPECT_EQ(t.out(), "a\r\nb");

    std::rewind(a->log.file);
    char buf[64] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf, a->log.file);
    EXPECT_EQ(std::string(buf, n), "a\nsecret\nbafter\n");
}

TEST_F(PipelineTest, OutputLengthenedPastTheBufferIsShownWhole) {
    t.type("#highlight {red} {x}");
    t.out();
    EXPECT_EQ(deliver(a, "x\n"), 0);
    const std::string one = t.out();
    ASSERT_GT(one.size(), 3u);

    std::string block;
    for (int i = 0; i < 255; ++i)
        block += "x\n";
    EXPECT_EQ(deliver(a, block), 0);
    std::string expected;
    for (int i = 0; i < 255; ++i)
        expected += one;
    ASSERT_GT(expected.size(), 2048u);
    EXPECT_EQ(t.out(), expected);
}

struct GagCase {
    const char* name;
    std::vector<std::string> commands;
    std::string block;
    std::string shown;
};

// Gagging is a flag set by a gag (a substitute whose replacement is "."), not the text ".": a
// server's "." is shown and kept, gags hide what they hid before.
const GagCase kGagCases[] = {
    {"ServerDotShown", {}, "a\r\n.\r\nb\r\n", "a\r\n.\r\nb\r\n"},
    {"ServerDotShownBesideAGag", {"#gag {secret}"}, ".\r\nthe secret\r\n.\r\n", ".\r\n.\r\n"},
    {"GagHidesWithItsLineEnd", {"#gag {secret}"}, "a\r\nthe secret\r\nb\r\n", "a\r\nb\r\n"},
    {"GagHidesAPrompt", {"#gag {secret}"}, "a\r\nsecret> ", "a\r\n"},
    // As saved command files hold a gag.
    {"SubstituteByADotIsAGag", {"#substitute {secret} {.}"}, "a secret\r\nb\r\n", "b\r\n"},
    // A replacement that only comes out as "." is text.
    {"ReplacementThatExpandsToADotIsShown", {"#substitute {%1 dot} {%1}"}, ". dot\r\n", ".\r\n"},
    // A later substitute may rewrite the gag's "." into a line that is shown.
    {"LaterSubstituteRewritesTheGag",
     {"#gag {A}", "#substitute {^.} {was gagged}"},
     "A\r\n",
     "was gagged\r\n"},
    // Highlighting the gag's "." no longer brings the line back.
    {"HighlightedGagStaysHidden",
     {"#gag {secret}", "#highlight {red} {.}"},
     "secret\r\n.\r\n",
     "\x1b[;31m.\x1b[m\r\n"},
    {"AntisubstituteKeepsTheLine",
     {"#gag {secret}", "#antisubstitute {keep}"},
     "keep secret\r\nsecret\r\n",
     "keep secret\r\n"},
};

class GagTest : public PipelineTest, public ::testing::WithParamInterface<GagCase> {};

TEST_P(GagTest, GagIsAFlagNotAText) {
    const GagCase& c = GetParam();
    for (const std::string& command : c.commands)
        t.type(command);
    t.out();
    a->log.file = std::tmpfile();
    ASSERT_NE(a->log.file, nullptr);
    const std::uint64_t from = a->scrollback.total();

    EXPECT_EQ(deliver(a, c.block), 0);
    EXPECT_EQ(t.out(), c.shown);

    // The scrollback keeps what was shown, and nothing else.
    std::string kept;
    for (std::uint64_t n = from; n < a->scrollback.total(); ++n)
        kept += std::string(a->scrollback.text(n)) + (n < a->scrollback.lines.end() ? "\r\n" : "");
    EXPECT_EQ(kept, c.shown);

    // The log gets every server line, gagged ones included.
    std::string raw;
    for (char ch : c.block)
        if (ch != '\r') raw += ch;
    std::rewind(a->log.file);
    std::string logged(256, '\0');
    logged.resize(std::fread(logged.data(), 1, logged.size(), a->log.file));
    EXPECT_EQ(logged, raw);
}

INSTANTIATE_TEST_SUITE_P(Gags, GagTest, ::testing::ValuesIn(kGagCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipelineTest, ServerDotLineIsFoundBySearch) {
    EXPECT_EQ(deliver(a, "before\r\n.\r\nafter\r\n"), 0);
    t.out();
    t.type("#search -r {^[.]$}");
    EXPECT_EQ(t.out(),
              "#SEARCH RESULTS FOR {^[.]$}:\n\r.\n\r#END OF SEARCH RESULTS (1 MATCH).\n\r");
}

struct OrderCase {
    const char* name;
    int presub_on;
    int subs_ignored;
    std::string shown;
    std::string action_saw;
};

// With a gag on "foo": whether the actions see the gagged "." or the line as received.
const OrderCase kOrderCases[] = {
    {"ActionsAfterSubstitutes", 1, 0, "", "."},
    {"ActionsBeforeSubstitutes", 0, 0, "", "foo"},
    {"SubstitutesIgnored", 1, 1, "foo", "foo"},
};

class StepOrderTest : public PipelineTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(StepOrderTest, PresubAndTogglesubsChooseTheOrder) {
    const OrderCase& c = GetParam();
    record_lines();
    t.type("#gag {foo}");
    t.out();
    client.switches.presub_on = c.presub_on;
    client.switches.subs_ignored = c.subs_ignored;
    EXPECT_EQ(deliver(a, "foo"), 0);
    EXPECT_EQ(t.out(), c.shown);
    EXPECT_EQ(seen_lines(1), std::vector<std::string>{c.action_saw});
}

INSTANTIATE_TEST_SUITE_P(Order, StepOrderTest, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipelineTest, IgnoredActionsDoNotFire) {
    record_lines();
    a->ignore_actions = 1;
    EXPECT_EQ(deliver(a, "quiet\r\n"), 0);
    EXPECT_EQ(t.out(), "quiet\r\n");
    a->ignore_actions = 0;
    EXPECT_EQ(deliver(a, "loud\r\n"), 0);
    EXPECT_EQ(seen_lines(2), (std::vector<std::string>{"loud", ""}));
}

class TwoSessionPipelineTest : public PipelineTest {
  protected:
    Session* b = nullptr;
    void SetUp() override {
        PipelineTest::SetUp();
        b = open("b", 1);  // newest, and now active
        t.out();
    }
};

TEST_F(TwoSessionPipelineTest, SnoopedInactiveSessionIsShownWithNamePrefixes) {
    t.type("#snoop a");
    EXPECT_EQ(t.out(), "#SNOOPING SESSION 'a'\n\r");
    EXPECT_EQ(deliver(a, "one\r\ntwo"), 0);
    EXPECT_EQ(t.out(), "a% one\r\na% two\r\n");
    EXPECT_EQ(client.screen.input_disturbed, 1);
}

// An action of a snooped session that shows something on the active one: the lines before the
// firing line are shown, with their prefixes, before it.
TEST_F(TwoSessionPipelineTest, SnoopedSessionActionOutputSitsAboveItsLine) {
    t.type("#snoop a");
    t.type("#a #action {A fires} {#b #showme ACTION-A}");
    t.out();
    EXPECT_EQ(deliver(a, "room\r\nA fires here\r\nexits"), 0);
    EXPECT_EQ(t.platform.writes, (std::vector<std::string>{"a% room\r\n", "ACTION-A\n\r",
                                                           "a% A fires here\r\na% exits\r\n"}));
}

TEST_F(TwoSessionPipelineTest, GaggedBlockOfSnoopedSessionShowsNothing) {
    t.type("#snoop a");
    t.type("#a #gag {noise}");
    t.out();
    EXPECT_EQ(deliver(a, "noise\r\n"), 0);
    EXPECT_EQ(t.out(), "");
}

TEST_F(TwoSessionPipelineTest, InactiveSessionIsProcessedButNotShown) {
    t.type("#a #action {^%0} {seen %0}");
    t.out();
    EXPECT_EQ(deliver(a, "hidden\r\n"), 0);
    // The one notice of activity, never the text itself.
    EXPECT_EQ(t.out(), "#ACTIVITY IN SESSION 'a'.\n\r");
    EXPECT_EQ(received(13, 0), "seen hidden\r\n");
    EXPECT_EQ(client.active_session, b);
}

TEST_F(TwoSessionPipelineTest, ActionClosingItsOwnSessionStopsTheBlock) {
    t.type("#a");
    t.type("#action {boom} {#zap} {0}");
    t.type("#action {^%0} {seen %0} {1}");
    t.out();
    EXPECT_NE(deliver(a, "one\r\nboom\r\nthree\r\n"), 0);
    EXPECT_TRUE(a->closed);
    // The zap message is a message of the session too, so the recorder sees it; "three" is
    // never processed.
    const std::string zap = "#ZZZZZZZAAAAAAAAPPPP!!!!!!!!! LET'S GET OUTTA HERE!!!!!!!!";
    EXPECT_EQ(received(10 + 7 + zap.size(), 0), "seen one\r\nseen " + zap + "\r\n");
    // What came before the firing line is shown before the action's output; nothing after it.
    EXPECT_EQ(t.out(), "one\r\n" + zap +
                           "\n\r#SESSION 'a' DIED. SESSION 'b' IS ACTIVE NOW.\n\r"
                           "#SESSION 'b' ACTIVATED.\n\r> ");
    EXPECT_EQ(client.active_session, b);
    client.reap_closed_sessions();
    EXPECT_EQ(deliver(b, "still here\r\n", 1), 0);
    EXPECT_EQ(t.out(), "still here\r\n");
}

}  // namespace
}  // namespace quorle::test

namespace quorle::test {
namespace {

// Server streams mixing text with every kind of telnet sequence, sent in two reads cut at every
// position: the screen shows the same text and the server gets the same answers whatever the cut.
TEST_F(RelayTest, TelnetStreamsCutAtEveryPositionThroughThePipeline) {
    struct Case {
        const char* name;
        std::string stream;
        std::string shown;
        std::string answered;
    };
    const Case cases[] = {
        {"prompts and escapes",
         "HP:100> \xff\xf9You\xff\xff hit\xff\xfa\xc9x\xff\xffy\xff\xf0\r\n> \xff\xef"
         "end\r\n",
         "HP:100> You\xff hit\r\n> end\r\n", ""},
        {"negotiation between text",
         "a\xff\xfb\x01"
         "b\xff\xfd\x1f"
         "c\xff\xfb\xc8"
         "d\r\n",
         "abcd\r\n",
         std::string("\xff\xfd\x01\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0\xff\xfe\xc8",
                     18)},
    };
    int connection = 0;
    for (const Case& c : cases) {
        const std::string& answered = c.answered;
        for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
            SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
            Session* s = open("s" + std::to_string(connection), connection);
            ASSERT_NE(s, nullptr);
            t.out();
            std::string shown;
            if (cut > 0) {
                deliver(s, c.stream.substr(0, cut), connection);
                shown += t.out();
            }
            if (cut < c.stream.size()) {
                deliver(s, c.stream.substr(cut), connection);
                shown += t.out();
            }
            EXPECT_EQ(shown, c.shown);
            if (!answered.empty()) {
                EXPECT_TRUE(server.wait_for_text(answered, connection));
            }
            EXPECT_EQ(server.received(connection), answered);
            t.type("#zap");
            t.out();
            ++connection;
        }
    }
}

// A server that hung up after its last words and a negotiation: the answers cannot go, and the
// session closes only once the block they came with is shown.
TEST(PipelineEndTest, BlockWhoseAnswersCannotGoIsShownBeforeTheSessionCloses) {
    TestClient t;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Session* s = add_session(t.client, "gone", "pair", fds[0]);
    t.out();
    const std::string bytes =
        "last words\r\n\xff\xfd\x18\xff\xfb\x01"
        "Bye";
    ASSERT_EQ(::send(fds[1], bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    EXPECT_NE(process_session_input(t.client, s), 0);
    EXPECT_EQ(find_session(t.client, "gone"), nullptr);
    const std::string out = t.out();
    const std::size_t shown = out.find("last words\r\nBye");
    ASSERT_NE(shown, std::string::npos) << out;
    EXPECT_NE(out.find("#SESSION 'gone' DIED.", shown), std::string::npos) << out;
    t.client.reap_closed_sessions();
}

}  // namespace
}  // namespace quorle::test
