// The argument scanners: what each one takes, where it stops, and extraction in place.
#include "interp/scanner.h"

#include <gtest/gtest.h>

#include <string>

#include "base/limits.h"
#include "support/test_client.h"

namespace quorle::test {
namespace {

// Checks the scanners that cut one argument off the front of a text: each skips leading blanks,
// writes the argument to a string and returns the position just past what it consumed, where the
// caller goes on. Three of them run over tables of ScanCase through parameterized tests.
// take_argument also needs a client, because an unclosed brace is reported there, so it has its
// own fixture and table. The remaining tests cover shared input and output, the length limit and
// blank skipping.
struct ScanCase {
    std::string input;
    std::string expected;
    std::size_t stop;  // position returned
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ScanCase. Failures then show the input text instead of the raw bytes of the struct.
void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << "'" << c.input << "'";
}

class TakeWordTest : public ::testing::TestWithParam<ScanCase> {};
TEST_P(TakeWordTest, TakesTheFirstWord) {
    std::string out = "garbage";
    EXPECT_EQ(take_word(GetParam().input, out), GetParam().stop);
    EXPECT_EQ(out, GetParam().expected);
}
// After the leading blanks only a space or ';' ends a word, so a tab stays inside it. Quotes and
// backslashes protect both and are removed, and the stop counts them: "go north" in quotes stops
// at 10. Braces do not group here, so {a b} gives {a.
INSTANTIATE_TEST_SUITE_P(
    Cases, TakeWordTest,
    ::testing::Values(ScanCase{"say hello", "say", 3}, ScanCase{"a\tb c", "a\tb", 3},
                      ScanCase{"n;s", "n", 1}, ScanCase{"\"go north\";s", "go north", 10},
                      ScanCase{"\"a;b c\" d", "a;b c", 7}, ScanCase{"a\\ b c", "a b", 4},
                      ScanCase{"a\\;b;c", "a;b", 4}, ScanCase{"ab\\", "ab", 3},
                      ScanCase{"\"open", "open", 5}, ScanCase{"{a b}", "{a", 2},
                      ScanCase{" \t\r\n x y", "x", 6}, ScanCase{" \t ", "", 3}, ScanCase{"", "", 0},
                      ScanCase{"\\\"q\\\" r", "\"q\"", 5}));

class TakeRestTest : public ::testing::TestWithParam<ScanCase> {};
TEST_P(TakeRestTest, TakesUpToTheSemicolonAtDepthZero) {
    std::string out = "garbage";
    EXPECT_EQ(take_rest(GetParam().input, out), GetParam().stop);
    EXPECT_EQ(out, GetParam().expected);
}
// Quotes do not protect a semicolon here, but braces and backslashes do. A surplus '}' takes the
// depth to -1, so the ';' in x}y;z is not at depth zero and the whole text is taken.
INSTANTIATE_TEST_SUITE_P(Cases, TakeRestTest,
                         ::testing::Values(ScanCase{"a\\;b;c", "a;b", 4},
                                           ScanCase{"x}y;z", "x}y;z", 5},
                                           ScanCase{"{a;b};c", "{a;b}", 5},
                                           ScanCase{"\"a;b", "\"a", 2}, ScanCase{"a\\{;b", "a{", 3},
                                           ScanCase{"ab\\", "ab", 3},
                                           ScanCase{"\t\r  rest of it", "rest of it", 14},
                                           ScanCase{"   ", "", 3}, ScanCase{"a b ;c", "a b ", 4}));

class TakeCommandRestTest : public ::testing::TestWithParam<ScanCase> {};
TEST_P(TakeCommandRestTest, KeepsEscapesForLaterStages) {
    std::string out = "garbage";
    EXPECT_EQ(take_command_rest(GetParam().input, out), GetParam().stop);
    EXPECT_EQ(out, GetParam().expected);
}
// Unlike take_rest, a surplus '}' does not take the depth below zero, so x}y;z stops at 3. An
// escaped brace still does not count, although its backslash stays in the result.
INSTANTIATE_TEST_SUITE_P(Cases, TakeCommandRestTest,
                         ::testing::Values(ScanCase{"a\\;b;c", "a\\;b", 4},
                                           ScanCase{"x}y;z", "x}y", 3},
                                           ScanCase{"{a;b};c", "{a;b}", 5},
                                           ScanCase{"ab\\", "ab\\", 3},
                                           ScanCase{"a\\{;b", "a\\{", 3}, ScanCase{" \t", "", 2},
                                           ScanCase{"{x}}}y;z", "{x}}}y", 6}));

class TakeArgumentTest : public ::testing::Test {
  protected:
    TestClient t;
};

struct ArgumentCase {
    std::string input;
    bool whole;
    std::string expected;
    std::size_t stop;
    bool unmatched;
};

TEST_F(TakeArgumentTest, BracedAndUnbracedForms) {
    // The outer braces are removed and inner pairs kept. A backslash does not protect a brace:
    // {a\}b} ends at the first '}' with stop 4. The whole flag matters only without braces, where
    // it chooses between one word and everything up to the semicolon.
    const ArgumentCase cases[] = {
        {"{a{b}c} d", false, "a{b}c", 7, false},
        {"{a\\}b}", false, "a\\", 4, false},
        {"{abc", false, "abc", 4, true},
        {"{abc", true, "abc", 4, true},
        {"{}", true, "", 2, false},
        {"  {x;y \"z\"}  w", true, "x;y \"z\"", 11, false},
        {"\"go north\";s", false, "go north", 10, false},
        {"plain words; more", true, "plain words", 11, false},
        {"plain words", false, "plain", 5, false},
        {"{a}{b}", false, "a", 3, false},
        {"", true, "", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::string out = "garbage";
        EXPECT_EQ(take_argument(t.client, c.input, out, c.whole), c.stop);
        EXPECT_EQ(out, c.expected);
        // Compared in each round, so the message has to come exactly once for an unclosed brace
        // and not at all otherwise.
        EXPECT_EQ(t.out(), c.unmatched ? "#Unmatched braces error!\n\r" : "");
    }
}

TEST_F(TakeArgumentTest, ChainedCallsTakeSuccessiveArguments) {
    const std::string text = "{first arg} second {third} rest of it";
    std::string a, b, c, d;
    // Positions are relative to the view passed in, so they are added up: 11 after the first
    // argument, then 7 more for " second", giving 18.
    std::size_t pos = take_argument(t.client, text, a, false);
    pos += take_argument(t.client, std::string_view(text).substr(pos), b, false);
    pos += take_argument(t.client, std::string_view(text).substr(pos), c, false);
    take_argument(t.client, std::string_view(text).substr(pos), d, true);
    EXPECT_EQ(a, "first arg");
    EXPECT_EQ(b, "second");
    EXPECT_EQ(c, "third");
    EXPECT_EQ(d, "rest of it");
}

// Input and output are the same string here, so a scanner that cleared its output first would
// destroy the text it still has to read.
TEST_F(TakeArgumentTest, InPlaceExtractionReadsBeforeItWrites) {
    std::string text = "  {a{b}c} tail";
    take_argument(t.client, text, text, true);
    EXPECT_EQ(text, "a{b}c");
    text = "say a\\;b";
    take_rest(text, text);
    EXPECT_EQ(text, "say a;b");
    text = "\t\"q w\" x";
    take_word(text, text);
    EXPECT_EQ(text, "q w");
}

TEST(ScannerLimits, ResultsAreCutToAnInterpreterTextButScannedToTheEnd) {
    const std::string long_text = std::string(3000, 'x') + ";next";
    std::string out;
    // The position is that of the ';' and not of the cut, so a caller goes on with the next
    // command instead of the dropped tail.
    EXPECT_EQ(take_rest(long_text, out), 3000u);
    EXPECT_EQ(out.size(), MAX_TEXT);
    EXPECT_EQ(take_command_rest(long_text, out), 3000u);
    EXPECT_EQ(out.size(), MAX_TEXT);
    EXPECT_EQ(take_word(long_text, out), 3000u);
    EXPECT_EQ(out.size(), MAX_TEXT);
}

TEST(SkipBlanks, SkipsCLocaleWhiteSpaceOnly) {
    EXPECT_EQ(skip_blanks(" \t\n\v\f\rx"), 6u);
    EXPECT_EQ(skip_blanks("\xa0x"), 0u);  // bytes above 127 are never white space
    EXPECT_EQ(skip_blanks("  "), 2u);
    // The second parameter is where skipping starts, but the result still counts from the
    // beginning of the text.
    EXPECT_EQ(skip_blanks("a  b", 1), 3u);
}

}  // namespace
}  // namespace quorle::test
