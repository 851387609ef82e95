// The scrollback: what each session keeps of what the player was shown, its size, secrets, and
// #search over it. Server text comes from real loopback servers through the pipeline; keys go
// through the line editor.
#include "scrollback/scrollback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "app/editor.h"
#include "app/keys.h"
#include "scrollback/search.h"
#include "session/relay_fixture.h"

namespace quorle::test {
namespace {

struct Collect final : LineAssembler::Sink {
    std::vector<std::string> lines;
    void line(std::string_view text, std::int64_t, std::uint8_t) override {
        lines.emplace_back(text);
    }
};

struct AssemblerCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    std::string open;
};

const AssemblerCase kAssemblerCases[] = {
    {"CrLf", {"a\r\nb\r\n"}, {"a", "b"}, ""},
    {"LfCr", {"a\n\rb"}, {"a"}, "b"},
    {"LoneCrStartsALine", {"a\rb\n"}, {"a", "b"}, ""},
    {"EmptyLinesKept", {"a\n\nb"}, {"a", ""}, "b"},
    {"EmptyLineBetweenCrLf", {"a\r\n\r\nb"}, {"a", ""}, "b"},
    {"PairCutBetweenTexts", {"a\r", "\nb\n"}, {"a", "b"}, ""},
    {"CrCrLfIsOneEnd", {"a\r\r\nb"}, {"a"}, "b"},
    {"SgrCutBetweenTexts", {"x\x1b[3", "1my\n"}, {"x\x1b[31my"}, ""},
    {"OtherSequencesDropped",
     {"a\x1b[2Jb\x1b]0;title\x07"
      "c\x1b(Bd\x1b[1;5He\n"},
     {"abcde"},
     ""},
    {"ControlsDropped",
     {"a\x07"
      "b\x08"
      "c\x7f\n"},
     {"abc"},
     ""},
    {"ControlsInsideLongRunsDropped",
     {"abcdefghij\x7fklmnopq\x1frstuvwxyz0123\x01"
      "45\n"},
     {"abcdefghijklmnopqrstuvwxyz012345"},
     ""},
    {"HighBytesInsideLongRunsKept",
     {"caf\xc3\xa9 na\xc3\xafve \xe2\x82\xac\xff\x80 done\r\n"},
     {"caf\xc3\xa9 na\xc3\xafve \xe2\x82\xac\xff\x80 done"},
     ""},
    {"LineOfTheLongestStoredSizeInOnePiece",
     {std::string(MAX_STORED_LINE, 'y') + "\r\n"},
     {std::string(MAX_STORED_LINE, 'y')},
     ""},
    {"TabToNextStop", {"ab\tc\t|\n"}, {"ab      c       |"}, ""},
    {"TabStopsIgnoreColours", {"\x1b[31mab\tc\n"}, {"\x1b[31mab      c"}, ""},
    {"TabStopsCountCharactersNotBytes",
     {"\xc3\xa9\x1b[1", "mx\tz\x1b[0m\t|\n"},
     {"\xc3\xa9\x1b[1mx      z\x1b[0m       |"},
     ""},
    {"LongLineGoesOnAsNewLines",
     {std::string(MAX_STORED_LINE + 10, 'x') + "\n"},
     {std::string(MAX_STORED_LINE, 'x'), std::string(10, 'x')},
     ""},
    // Colours count towards a stored line as text does, so colours alone cannot grow it.
    {"ColourAfterAFullLineStartsTheNext",
     {std::string(MAX_STORED_LINE, 'x') + "\x1b[1my\n"},
     {std::string(MAX_STORED_LINE, 'x'), "\x1b[1my"},
     ""},
    {"ColoursAloneGoOnAsNewLines",
     {[] {
         std::string flood;
         for (std::size_t i = 0; i < MAX_STORED_LINE / 2; ++i)
             flood += "\x1b[1m";
         return flood + "\n";
     }()},
     {[] {
          std::string full;
          for (std::size_t i = 0; i < MAX_STORED_LINE / 4; ++i)
              full += "\x1b[1m";
          return full;
      }(),
      [] {
          std::string full;
          for (std::size_t i = 0; i < MAX_STORED_LINE / 4; ++i)
              full += "\x1b[1m";
          return full;
      }()},
     ""},
};

class AssemblerTest : public ::testing::TestWithParam<AssemblerCase> {};

TEST_P(AssemblerTest, CutsShownTextIntoScreenLines) {
    const AssemblerCase& c = GetParam();
    LineAssembler assembler;
    Collect sink;
    for (const std::string& chunk : c.chunks)
        assembler.add(chunk, 7, 0, sink);
    EXPECT_EQ(sink.lines, c.lines);
    EXPECT_EQ(assembler.open(), c.open);
}

INSTANTIATE_TEST_SUITE_P(Cases, AssemblerTest, ::testing::ValuesIn(kAssemblerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LineRing, DropsOldestFirstAndShrinksToTheNewest) {
    LineRing ring;
    ring.set_capacity(4);
    for (int i = 0; i < 10; ++i)
        ring.push("line " + std::to_string(i), 100 + i, static_cast<std::uint8_t>(i % 2));
    EXPECT_EQ(ring.size(), 4u);
    EXPECT_EQ(ring.first(), 6u);
    EXPECT_EQ(ring.end(), 10u);
    for (std::uint64_t n = 6; n < 10; ++n) {
        EXPECT_EQ(ring.at(n).text, "line " + std::to_string(n));
        EXPECT_EQ(ring.at(n).time, 100 + static_cast<std::int64_t>(n));
        EXPECT_EQ(ring.at(n).flags, n % 2);
    }
    ring.set_capacity(2);
    EXPECT_EQ(ring.first(), 8u);
    EXPECT_EQ(ring.at(8).text, "line 8");
    ring.push("line 10", 0, 0);
    EXPECT_EQ(ring.at(9).text, "line 9");
    EXPECT_EQ(ring.at(10).text, "line 10");
    ring.set_capacity(5);
    ring.push("line 11", 0, 0);
    EXPECT_EQ(ring.size(), 3u);
    EXPECT_EQ(ring.at(9).text, "line 9");
    ring.set_capacity(0);
    ring.push("line 12", 0, 0);
    EXPECT_EQ(ring.size(), 0u);
}

// Whole lines and whole colour sequences take shortcuts; fed one byte at a time they never do.
// Any cut of the same text must give the same lines.
TEST(LineAssembler, AnyCutOfTheTextGivesTheSameLines) {
    const std::string pieces[] = {"plain words ",
                                  "\x1b[1;31m",
                                  "\x1b[0m",
                                  "\x1b[38;5;208m",
                                  "\x1b[2J",
                                  "\x1b]0;title\x07",
                                  "\x1b(B",
                                  "\x1b[" + std::string(70, '1') + "m",
                                  "\x1b[1\x07m",
                                  "\r\n",
                                  "\n\r",
                                  "\r",
                                  "\n",
                                  "\t",
                                  "\x7f\x08",
                                  "caf\xc3\xa9 ",
                                  std::string(MAX_STORED_LINE - 3, 'L'),
                                  "short"};
    unsigned seed = 99;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (int round = 0; round < 200; ++round) {
        std::string text;
        const int count = 1 + static_cast<int>(next() % 40);
        for (int k = 0; k < count; ++k)
            text += pieces[next() % std::size(pieces)];
        LineAssembler by_byte;
        Collect bytes_sink;
        for (char c : text)
            by_byte.add(std::string_view(&c, 1), 7, 0, bytes_sink);
        LineAssembler whole;
        Collect whole_sink;
        whole.add(text, 7, 0, whole_sink);
        LineAssembler cut;
        Collect cut_sink;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t n = std::min<std::size_t>(text.size() - at, 1 + next() % 200);
            cut.add(std::string_view(text).substr(at, n), 7, 0, cut_sink);
            at += n;
        }
        ASSERT_EQ(whole_sink.lines, bytes_sink.lines) << "round " << round;
        ASSERT_EQ(whole.open(), by_byte.open()) << "round " << round;
        ASSERT_EQ(cut_sink.lines, bytes_sink.lines) << "round " << round;
        ASSERT_EQ(cut.open(), by_byte.open()) << "round " << round;
    }
}

// The ring against a plain model, through many wraps, with empty lines and lines longer than
// a storage block; what it allocates stays proportional to what it holds.
TEST(LineRing, MatchesAModelThroughWrapsAndBlockTurnover) {
    const std::size_t capacities[] = {1, 7, 500};
    for (std::size_t capacity : capacities) {
        SCOPED_TRACE(capacity);
        LineRing ring;
        ring.set_capacity(capacity);
        std::deque<std::string> model;
        std::uint64_t pushed = 0;
        unsigned seed = 12345;
        auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
        for (int i = 0; i < 20000; ++i) {
            std::size_t length = (next() >> 8) % 300;
            if (i % 997 == 0) length = 0;
            if (i % 4999 == 0) length = 70000;  // longer than a block
            std::string text(length, static_cast<char>('a' + i % 26));
            if (!text.empty()) text.front() = static_cast<char>('A' + i % 26);
            ring.push(text, i, static_cast<std::uint8_t>(i % 3 == 0));
            model.push_back(text);
            ++pushed;
            if (model.size() > capacity) model.pop_front();
            if (i % 611 == 0 || i == 19999) {
                ASSERT_EQ(ring.size(), model.size());
                ASSERT_EQ(ring.end(), pushed);
                for (std::size_t k = 0; k < model.size(); ++k) {
                    const std::uint64_t n = ring.first() + k;
                    ASSERT_EQ(ring.at(n).text, model[k]) << "line " << n;
                    ASSERT_EQ(ring.at(n).time, static_cast<std::int64_t>(n));
                    ASSERT_EQ(ring.at(n).flags, n % 3 == 0 ? 1 : 0);
                }
            }
        }
        // Held texts (at most 300 bytes, or one long line) plus a block being filled, one
        // emptied block kept, and the index.
        EXPECT_LE(ring.bytes_allocated(), capacity * 300 + 70000 + 3 * 65536 + capacity * 32);
    }
}

// Lines are held up to both limits, whichever comes first: ordinary lines keep their count under
// the default byte limit, long ones stop at the bytes, and what is held is always the newest.
TEST(LineRing, ByteLimitHoldsWhileOrdinaryLinesKeepTheirCount) {
    struct Case {
        const char* label;
        std::size_t length;  // of each line
        int pushed;
        std::size_t capacity;
        std::size_t byte_limit;
        std::size_t held;  // 0: as many as the bytes allow, at least `least`
        std::size_t least;
    } cases[] = {
        {"ordinary", 80, 25000, DEFAULT_SCROLLBACK_LINES, DEFAULT_SCROLLBACK_BYTES, 20000, 0},
        {"wide", 1000, 25000, DEFAULT_SCROLLBACK_LINES, DEFAULT_SCROLLBACK_BYTES, 20000, 0},
        {"pieces", MAX_STORED_LINE, 25000, DEFAULT_SCROLLBACK_LINES, DEFAULT_SCROLLBACK_BYTES, 0,
         7000},
        {"small-limit", 300, 20000, DEFAULT_SCROLLBACK_LINES, 1024 * 1024, 0, 2900},
        // Empty lines cost only the index, which the byte limit counts as well.
        {"empty-lines", 0, 200000, MAX_SCROLLBACK_LINES, 1024 * 1024, 0, 30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LineRing ring;
        ring.set_limits(c.capacity, c.byte_limit);
        auto text = [&](int i) {
            std::string line(c.length, static_cast<char>('a' + i % 26));
            const std::string number = std::to_string(i);
            if (c.length >= number.size()) line.replace(0, number.size(), number);
            return line;
        };
        for (int i = 0; i < c.pushed; ++i) {
            ring.push(text(i), i, 0);
            ASSERT_LE(ring.bytes_allocated(), c.byte_limit) << "line " << i;
        }
        if (c.held)
            EXPECT_EQ(ring.size(), c.held);
        else
            EXPECT_GE(ring.size(), c.least);
        ASSERT_EQ(ring.end(), static_cast<std::uint64_t>(c.pushed));
        for (std::uint64_t n = ring.first(); n < ring.end(); n += 97)
            ASSERT_EQ(ring.at(n).text, text(static_cast<int>(n))) << "line " << n;
        EXPECT_EQ(ring.at(ring.end() - 1).text, text(c.pushed - 1));

        // A lower limit keeps the newest lines that fit it.
        ring.set_limits(c.capacity, 256 * 1024);
        EXPECT_LE(ring.bytes_allocated(), 256u * 1024);
        EXPECT_GT(ring.size(), 0u);
        EXPECT_EQ(ring.at(ring.end() - 1).text, text(c.pushed - 1));
        ring.push("after", 0, 0);
        EXPECT_EQ(ring.at(ring.end() - 1).text, "after");
        EXPECT_LE(ring.bytes_allocated(), 256u * 1024);
    }
}

class ScrollbackTest : public RelayTest {
  protected:
    Session* a = nullptr;

    void SetUp() override {
        a = open("a");
        t.out();
    }
    void keys(std::string_view batch) { handle_key_batch(client, batch); }
    // Lines of `s` from number `from` on, the open one included.
    static std::vector<std::string> lines_from(const Session* s, std::uint64_t from) {
        std::vector<std::string> out;
        for (std::uint64_t n = from; n < s->scrollback.total(); ++n)
            out.emplace_back(s->scrollback.text(n));
        return out;
    }
    static std::string joined(const Session* s) {
        std::string all;
        for (const std::string& line : lines_from(s, s->scrollback.lines.first()))
            all += line + "|";
        return all;
    }
};

TEST_F(ScrollbackTest, HoldsWhatWasShownAfterGagsSubstitutesAndHighlights) {
    t.type("#gag {spam}");
    t.type("#substitute {%1 arrives} {%1 is HERE}");
    t.type("#highlight {red} {dragon}");
    t.out();
    const std::uint64_t from = a->scrollback.total();
    t.platform.clock = 5000;
    deliver(a,
            "Hello\r\nspam spam\r\nan orc arrives\r\na dragon roars\r\n\x1b[32mgreen\x1b[0m\r\n");
    t.platform.clock = 5001;
    deliver(a, "Name: ");
    keys("bob\r");
    ASSERT_TRUE(server.wait_for_text("bob\r\n"));
    keys("#showme {a message}\r");
    deliver(a, "prompt> ");

    const std::vector<std::string> expected = {"Hello",
                                               "an orc is HERE",
                                               "a \x1b[;31mdragon\x1b[m roars",
                                               "\x1b[32mgreen\x1b[0m",
                                               "Name: bob",
                                               "#showme {a message}",
                                               "a message",
                                               "prompt> "};
    EXPECT_EQ(lines_from(a, from), expected);
    const Scrollback& sb = a->scrollback;
    EXPECT_EQ(sb.time(from), 5000);
    EXPECT_EQ(sb.time(from + 4), 5001);  // shown when its first part came
    EXPECT_EQ(sb.flags(from + 3), 0);
    EXPECT_EQ(sb.flags(from + 4), LINE_TYPED);
    EXPECT_EQ(sb.flags(from + 5), LINE_TYPED);
    EXPECT_EQ(sb.flags(from + 6), 0);
}

TEST_F(ScrollbackTest, SplitModeKeepsTheTypedLineAndThePromptsAsShown) {
    t.type("#split");
    const std::uint64_t from = a->scrollback.lines.end();
    keys("look\r");
    ASSERT_TRUE(server.wait_for_text("look\r\n"));
    deliver(a, "You see a room.\r\n");
    // The prompt #split left is where the echo goes on, as on the screen.
    const std::vector<std::string> expected = {"> look", "You see a room."};
    EXPECT_EQ(lines_from(a, from), expected);
    EXPECT_EQ(a->scrollback.flags(from), LINE_TYPED);
    EXPECT_EQ(a->scrollback.flags(from + 1), 0);
}

TEST_F(ScrollbackTest, EachSessionKeepsItsOwnLines) {
    Session* b = open("b", 1);
    deliver(b, "to b\r\n", 1);
    deliver(a, "to a\r\n", 0);
    EXPECT_NE(joined(a).find("to a|"), std::string::npos);
    EXPECT_EQ(joined(a).find("to b"), std::string::npos);
    EXPECT_NE(joined(b).find("to b|"), std::string::npos);
    EXPECT_EQ(joined(b).find("to a"), std::string::npos);
}

TEST_F(ScrollbackTest, SecretLinesAreNeverStored) {
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "plain");
        if (split) t.type("#split");
        // After a password prompt.
        deliver(a, "Password: ");
        ASSERT_EQ(client.switches.input_echo, 0);
        keys("hunter2\r");
        ASSERT_TRUE(server.wait_for_text("hunter2\r\n"));
        // While the server said WILL ECHO.
        deliver(a, "\xff\xfb\x01");
        ASSERT_EQ(client.switches.input_echo, 0);
        keys("sesame\r");
        ASSERT_TRUE(server.wait_for_text("sesame\r\n"));
        deliver(a, "\xff\xfc\x01");
        keys("visible\r");
        ASSERT_TRUE(server.wait_for_text("visible\r\n"));
        const std::string all = joined(a);
        EXPECT_EQ(all.find("hunter2"), std::string::npos) << all;
        EXPECT_EQ(all.find("sesame"), std::string::npos) << all;
        EXPECT_NE(all.find("visible|"), std::string::npos) << all;
        t.type("#unsplit");
    }
}

// A line that never ends is held as pieces, but no more of them than the byte limit allows; the
// pieces shown last are the ones kept. Ordinary lines after it keep their full count.
TEST_F(ScrollbackTest, UnendedLineStaysWithinTheByteLimit) {
    client.scrollback.byte_limit = 1024 * 1024;
    std::string chunk;
    for (int i = 0; i < 256 * 1024 / 16; ++i) {
        char piece[17];
        std::snprintf(piece, sizeof piece, "%015d ", i);
        chunk += piece;
    }
    for (int round = 0; round < 16; ++round) {  // 4 MB, with no line end
        // In pieces the socket holds at once.
        for (std::size_t at = 0; at < chunk.size(); at += 32768)
            deliver(a, std::string_view(chunk).substr(at, 32768));
        t.out();
        ASSERT_LE(a->scrollback.lines.bytes_allocated(), 1024u * 1024);
    }
    const std::size_t held = a->scrollback.lines.size();
    EXPECT_GT(held, 100u);
    EXPECT_LT(held, 256u);
    // The held pieces are the end of what was shown, in order (a piece of at most a line buffer
    // may still wait for more of the line).
    std::string tail;
    for (std::uint64_t n = a->scrollback.lines.first(); n < a->scrollback.total(); ++n)
        tail += std::string(a->scrollback.text(n));
    std::string shown;
    for (int round = 0; round < 16; ++round)
        shown += chunk;
    const std::size_t at = shown.rfind(tail);
    ASSERT_NE(at, std::string::npos);
    EXPECT_GE(at + tail.size() + MAX_TEXT, shown.size());

    client.scrollback.byte_limit = DEFAULT_SCROLLBACK_BYTES;
    std::string lines;
    for (int i = 0; i < 21000; ++i)
        lines += "An ordinary line of the game, number " + std::to_string(i) + ".\r\n";
    for (std::size_t at = 0; at < lines.size(); at += 32768)
        deliver(a, std::string_view(lines).substr(at, 32768));
    EXPECT_EQ(a->scrollback.lines.size(), DEFAULT_SCROLLBACK_LINES);
    EXPECT_EQ(a->scrollback.text(a->scrollback.lines.end() - 1),
              "An ordinary line of the game, number 20999.");
}

TEST_F(ScrollbackTest, SizeLimitKeepsTheNewestLines) {
    const std::string held = std::to_string(a->scrollback.lines.size());
    t.type("#scrollback");
    EXPECT_EQ(t.out(), "#SCROLLBACK KEEPS 20000 LINES; " + held + " HELD FOR 'a'.\n\r");
    t.type("#scrollback 3");
    EXPECT_EQ(t.out(), "#OK. SCROLLBACK KEEPS 3 LINES.\n\r");
    std::string text;
    for (int i = 0; i < 10; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    deliver(a, text);
    EXPECT_EQ(a->scrollback.lines.size(), 3u);
    EXPECT_EQ(lines_from(a, a->scrollback.lines.first()),
              (std::vector<std::string>{"line 7", "line 8", "line 9"}));
    // A new session gets the size too.
    Session* b = open("b", 1);
    deliver(b, text, 1);
    EXPECT_EQ(b->scrollback.lines.size(), 3u);

    for (const char* bad : {"-1", "x", "1000001", "5x"}) {
        t.out();
        t.type(std::string("#scrollback ") + bad);
        EXPECT_EQ(t.out(), "#SCROLLBACK SIZE IS A NUMBER OF LINES FROM 0 TO 1000000.\n\r") << bad;
    }
    t.type("#scrollback 0");
    deliver(b, "gone\r\n", 1);
    EXPECT_EQ(b->scrollback.lines.size(), 0u);
}

class SearchTest : public ScrollbackTest {
  protected:
    void SetUp() override {
        ScrollbackTest::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        t.type("#highlight {red} {Bob}");
        t.type("#action {tells you} {heard}");
        // The confirmations above are shown lines too; start from an empty buffer.
        t.type("#scrollback 0");
        t.type("#scrollback 20000");
        t.out();
        t.platform.clock = 3600 * 5 + 61;  // 05:01:01
        deliver(a, "Bob tells you hi\r\nrain falls\r\n");
        t.platform.clock += 60;
        deliver(a, "Ann tells you bye\r\n-dash line\r\nBob waves\r\n");
        server.wait_for_text("heard\r\nheard\r\n");
        t.out();
        before = a->scrollback.total();
    }
    std::uint64_t before = 0;
};

struct SearchCase {
    const char* name;
    std::string command;
    std::string shown;
};

const SearchCase kSearchCases[] = {
    {"PatternLanguage", "#search {%1 tells you %2}",
     "#SEARCH RESULTS FOR {%1 tells you %2}:\n\r"
     "\x1b[;31mBob\x1b[m tells you hi\x1b[0m\n\r"
     "Ann tells you bye\n\r"
     "#END OF SEARCH RESULTS (2 MATCHES).\n\r"},
    {"AnchoredPattern", "#search {^Bob}",
     "#SEARCH RESULTS FOR {^Bob}:\n\r"
     "\x1b[;31mBob\x1b[m tells you hi\x1b[0m\n\r"
     "\x1b[;31mBob\x1b[m waves\x1b[0m\n\r"
     "#END OF SEARCH RESULTS (2 MATCHES).\n\r"},
    // Colours are not part of the text matched.
    {"ColoursIgnored", "#search {Bob tells}",
     "#SEARCH RESULTS FOR {Bob tells}:\n\r"
     "\x1b[;31mBob\x1b[m tells you hi\x1b[0m\n\r"
     "#END OF SEARCH RESULTS (1 MATCH).\n\r"},
    {"Regex", "#search -r {^(Ann|rain) }",
     "#SEARCH RESULTS FOR {^(Ann|rain) }:\n\r"
     "rain falls\n\r"
     "Ann tells you bye\n\r"
     "#END OF SEARCH RESULTS (2 MATCHES).\n\r"},
    {"RegexOfPlainText", "#search -r {you bye}",
     "#SEARCH RESULTS FOR {you bye}:\n\r"
     "Ann tells you bye\n\r"
     "#END OF SEARCH RESULTS (1 MATCH).\n\r"},
    {"LimitKeepsTheLast", "#search -n 1 {tells you}",
     "#SEARCH RESULTS FOR {tells you}:\n\r"
     "Ann tells you bye\n\r"
     "#END OF SEARCH RESULTS (LAST 1 OF 2 MATCHES).\n\r"},
    {"Times", "#search -t -n1 {falls}",
     "#SEARCH RESULTS FOR {falls}:\n\r"
     "[05:01:01] rain falls\n\r"
     "#END OF SEARCH RESULTS (1 MATCH).\n\r"},
    {"CombinedFlags", "#search -rt {y[eo]}",
     "#SEARCH RESULTS FOR {y[eo]}:\n\r"
     "[05:01:01] \x1b[;31mBob\x1b[m tells you hi\x1b[0m\n\r"
     "[05:02:01] Ann tells you bye\n\r"
     "#END OF SEARCH RESULTS (2 MATCHES).\n\r"},
    {"DashEndsOptions", "#search -- {-dash}",
     "#SEARCH RESULTS FOR {-dash}:\n\r"
     "-dash line\n\r"
     "#END OF SEARCH RESULTS (1 MATCH).\n\r"},
    {"NoMatch", "#search {nothing like it}",
     "#SEARCH RESULTS FOR {nothing like it}:\n\r"
     "#END OF SEARCH RESULTS (0 MATCHES).\n\r"},
    {"BadRegex", "#search -r {(}", "#SEARCH: BAD REGULAR EXPRESSION {(}: "},
    {"BadOption", "#search -x {a}", "#SEARCH: UNKNOWN OPTION {-x}; OPTIONS ARE -r -t -n -b.\n\r"},
    {"BadCount", "#search -n 0 {a}", "#SEARCH: -n WANTS A COUNT OF 1 OR MORE.\n\r"},
    {"NoPattern", "#search", "#SEARCH FOR WHAT? #search [-r] [-t] [-n count] {pattern}\n\r"},
};

TEST_F(SearchTest, ListsMatchesBetweenMarkersAndKeepsThemOutOfBufferAndTriggers) {
    for (const SearchCase& c : kSearchCases) {
        SCOPED_TRACE(c.name);
        t.type(c.command);
        const std::string shown = t.out();
        if (std::string(c.name) == "BadRegex")
            EXPECT_EQ(shown.rfind(c.shown, 0), 0u) << shown;
        else
            EXPECT_EQ(shown, c.shown);
        // Results go into neither the buffer nor the triggers; a faulty command's message is an
        // ordinary one.
        if (c.shown.rfind("#SEARCH RESULTS", 0) == 0) {
            EXPECT_EQ(a->scrollback.total(), before);
        }
        before = a->scrollback.total();
    }
    t.type("#showme done");
    ASSERT_TRUE(server.wait_for_text("heard\r\nheard\r\n"));
    EXPECT_EQ(server.received().find("heard\r\nheard\r\nheard"), std::string::npos);
}

// Typed through the editor, a search command is echoed into the buffer, and its echo holds the
// pattern. It is no match, neither now nor for later searches; other typed lines still are.
TEST_F(SearchTest, PassesOverTheEchoesOfTypedSearches) {
    auto results = [&](std::string_view typed) {
        keys(std::string(typed) + "\r");
        const std::string shown = t.out();
        const std::size_t start = shown.find("#SEARCH RESULTS FOR");
        return start == std::string::npos ? shown : shown.substr(start);
    };
    const std::string both =
        "#SEARCH RESULTS FOR {tells you}:\n\r"
        "\x1b[;31mBob\x1b[m tells you hi\x1b[0m\n\r"
        "Ann tells you bye\n\r"
        "#END OF SEARCH RESULTS (2 MATCHES).\n\r";
    EXPECT_EQ(results("#search {tells you}"), both);
    EXPECT_EQ(results("#search {tells you}"), both);
    EXPECT_EQ(results("#showme x;#search {tells you}"), both);

    keys("who tells you\r");
    ASSERT_TRUE(server.wait_for_text("who tells you\r\n"));
    EXPECT_EQ(results("#search -n 1 {tells you}"),
              "#SEARCH RESULTS FOR {tells you}:\n\r"
              "who tells you\n\r"
              "#END OF SEARCH RESULTS (LAST 1 OF 3 MATCHES).\n\r");
    // A search an alias runs passes over nothing else: the alias's confirmation, a client
    // message, holds the pattern too.
    t.type("#alias {find} {#search {tells you}}");
    t.type("find");
    EXPECT_EQ(t.out(),
              "#Ok. {find} aliases {#search {tells you}}.\n\r"
              "#SEARCH RESULTS FOR {tells you}:\n\r"
              "\x1b[;31mBob\x1b[m tells you hi\x1b[0m\n\r"
              "Ann tells you bye\n\r"
              "who tells you\n\r"
              "#Ok. {find} aliases {#search {tells you}}.\n\r"
              "#END OF SEARCH RESULTS (4 MATCHES).\n\r");
}

// A pattern that backtracks without end on a long line gives up on that line, in bounded time.
TEST_F(SearchTest, RunawayRegexGivesUpOnTheLine) {
    deliver(a, std::string(4000, 'a') + "\r\nac\r\n");
    t.out();
    t.type("#search -r {(a|aa)*c$}");
    EXPECT_EQ(t.out(),
              "#SEARCH RESULTS FOR {(a|aa)*c$}:\n\rac\n\r#END OF SEARCH RESULTS (1 MATCH).\n\r");
}

// A pattern that backtracks exponentially where it fails: each such line costs the regex its
// limit, counts as no match and is reported; the other lines are still searched.
TEST_F(SearchTest, LinesTooCostlyForTheRegexAreReported) {
    const std::string costly = std::string(2000, 'a') + "!";
    deliver(a, costly + "\r\nbanana\r\n" + costly + "\r\n" + costly + "\r\n");
    t.out();
    t.type("#search -r {(a+)+$}");
    EXPECT_EQ(t.out(),
              "#SEARCH RESULTS FOR {(a+)+$}:\n\rbanana\n\r"
              "#SEARCH: THE PATTERN WAS TOO COSTLY FOR 3 LINES, TAKEN AS NO MATCH.\n\r"
              "#END OF SEARCH RESULTS (1 MATCH).\n\r");
}

// A full scrollback of such lines: the search ends at its time limit, says how many of the
// older lines it did not reach, and still lists what it found among the newer ones.
TEST_F(SearchTest, ASearchStopsAtItsTimeLimit) {
    const std::string costly = std::string(2000, 'a') + "!";
    for (int i = 0; i < 19990; ++i)
        a->scrollback.lines.push(costly, 0, 0);
    deliver(a, "banana\r\n");
    t.out();
    const std::uint64_t held = a->scrollback.total() - a->scrollback.lines.first();
    const auto start = std::chrono::steady_clock::now();
    t.type("#search -r {(a+)+$}");
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string out = t.out();
    EXPECT_EQ(out.rfind("#SEARCH RESULTS FOR {(a+)+$}:\n\rbanana\n\r#SEARCH: THE PATTERN WAS "
                        "TOO COSTLY FOR ",
                        0),
              0u)
        << out;
    const std::size_t left = out.find("#SEARCH TOOK TOO LONG: ");
    ASSERT_NE(left, std::string::npos) << out;
    EXPECT_NE(
        out.find(" OLDER LINES WERE NOT SEARCHED.\n\r#END OF SEARCH RESULTS (1 MATCH).\n\r", left),
        std::string::npos)
        << out;
    // Generous: unbounded, this search takes many seconds.
    EXPECT_LT(took, std::chrono::seconds(3));
    // The costly lines and the ones not searched add up to every line but the match (the lines
    // from before are cheap, and all older than the costly ones).
    const auto number_after = [&](const std::string& lead) {
        return std::stoul(out.substr(out.find(lead) + lead.size()));
    };
    EXPECT_EQ(number_after("TOO COSTLY FOR ") + number_after("TOO LONG: "), held - 1);
}

TEST_F(SearchTest, WithoutASessionThereIsNothingToSearch) {
    t.type("#session");
    client.active_session = nullptr;
    t.out();
    t.type("#search {x}");
    EXPECT_EQ(t.out(), "#NO SESSION TO SEARCH.\n\r");
}

TEST(SearchMatcher, FollowsTheActionLanguage) {
    struct Case {
        const char* pattern;
        const char* line;
        bool match;
    };
    const Case cases[] = {
        {"%0", "anything", true},
        {"%0", "", false},
        {"^", "", true},
        {"^", "x", true},
        {"hello", "say hello there", true},
        {"^hello", "say hello", false},
        {"%1 says %2", "Bob says ", false},
        {"%1 says %2", "Bob says hi", true},
        {"a%1b%2c", "xaYbZc", true},
        {"a%1b%2c", "xaYcZb", false},
        {"100%", "100% sure", true},
        {"%x", "a%x", true},
    };
    for (const Case& c : cases) {
        std::string error;
        auto matcher = make_matcher(c.pattern, false, error);
        ASSERT_TRUE(matcher);
        EXPECT_EQ(matcher->matches(c.line), c.match) << c.pattern << " on " << c.line;
    }
}

}  // namespace
}  // namespace quorle::test
