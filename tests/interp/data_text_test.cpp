// Data regions (text from outside) through each scanner and substitution pass: stepped over
// whole, kept with their marks for the next stage, and literal wherever they end up.
#include "interp/data_text.h"

#include <gtest/gtest.h>

#include <string>

#include "base/client.h"
#include "interp/expression.h"
#include "interp/references.h"
#include "interp/scanner.h"
#include "support/scratch_dir.h"
#include "support/test_client.h"
#include "triggers/actions.h"
#include "triggers/lists.h"

namespace quorle::test {
namespace {

const std::string NO_SESSION_MESSAGE =
    "#NO SESSION ACTIVE. USE THE #SESSION-COMMAND TO START ONE.\n\r> ";

// A region, as a capture would insert it.
std::string D(std::string_view text) {
    // One mark byte goes on each side of the text, and the stop offsets below count both: the five
    // characters of "a b;c" make a region of seven bytes.
    return as_data(text);
}

// Slot 1 holds a capture flagged as data and slot 2 holds typed text with no flag, so one command
// line can show both treatments side by side.
class DataTextTest : public ::testing::Test {
  protected:
    TestClient t;
    Client& client = t.client;
    void SetUp() override {
        list_insert(client.defaults.variables, "pw", "hunter2", "0", ListOrder::ALPHABETICAL);
        // The value is packed with characters that would act if it were read again: a separator, a
        // variable reference, an argument reference and a closing brace.
        client.interp.argument_values[1] = "x;$pw%2}";
        client.interp.argument_is_data[1] = true;
        client.interp.argument_values[2] = "typed;$pw";
    }
};

// Each scanner must treat the special characters inside a region as text, while the same
// characters outside it still end the scan.
TEST_F(DataTextTest, ScannersStepOverARegionWhole) {
    using Scanner = std::size_t (*)(std::string_view, std::string&);
    // `stop` is the offset in the input where the scan ended. In the second case the backslash
    // takes one byte and the region three, so the scan ends at 4, on the semicolon. take_word and
    // take_rest drop a backslash before a region, but take_command_rest keeps it, since its output
    // is scanned again later.
    const struct {
        Scanner scan;
        std::string input;
        std::string out;
        std::size_t stop;
    } cases[] = {
        {take_word, D("a b;c") + " d", D("a b;c"), 7},
        {take_word, "\\" + D("x") + ";y", D("x"), 4},
        {take_word, "\"q " + D("\"") + "\" r", "q " + D("\""), 7},
        {take_rest, "say " + D("a;b}") + ";c", "say " + D("a;b}"), 10},
        {take_rest, "a\\" + D("{") + ";b", "a" + D("{"), 5},
        {take_command_rest, "x " + D("{") + ";y", "x " + D("{"), 5},
        {take_command_rest, "a\\" + D(";") + ";b", "a\\" + D(";"), 5},
        // A region cut open runs to the end: everything after it is text.
        {take_rest, std::string("a") + DATA_OPEN + ";b{", std::string("a") + DATA_OPEN + ";b{", 5},
        // A stray close mark is an ordinary byte.
        {take_rest, std::string("a") + DATA_CLOSE + ";b", std::string("a") + DATA_CLOSE, 2},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(c.scan(c.input, out), c.stop) << c.input;
        EXPECT_EQ(out, c.out) << c.input;
    }
    std::string out;
    // The braces inside the region are the wrong way round, so counting them would end the
    // argument early. The argument ends just past the real closing brace, at 10 of 12 bytes, which
    // leaves " c".
    const std::string braced = "{a " + D("}{") + " b} c";
    EXPECT_EQ(take_argument(client, braced, out, false), braced.size() - 2);
    EXPECT_EQ(out, "a " + D("}{") + " b");
    EXPECT_EQ(t.out(), "");
}

TEST_F(DataTextTest, CapturesAreInsertedAsDataAndNeverReadAgain) {
    // `$1` inserts the capture without its semicolon, while `%1` keeps it. Inside one pair of
    // braces a reference needs two percent signs, so `{%1}` is left for a later pass. A percent
    // sign just before a region does not join with the region's text to form a reference.
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"say %1", "say " + D("x;$pw%2}")},
        {"say $1", "say " + D("x$pw%2}")},
        {"{%%1}", "{" + D("x;$pw%2}") + "}"},
        {"{%1}", "{%1}"},
        // Text the player typed stays text to read: an alias argument is not data.
        {"say %2", "say typed;$pw"},
        {"%" + D("%1"), "%" + D("%1")},
        {"\\%" + D("1"), "%" + D("1")},
    };
    for (const auto& c : cases) {
        std::string out;
        replace_arguments(client, c.input, out);
        EXPECT_EQ(out, c.expected) << c.input;
    }
    std::string out;
    // Arguments are replaced before variables. The `$pw` that came with typed slot 2 therefore
    // becomes hunter2, while the one that came with slot 1 is shielded by its marks.
    prepare_command_text(client, "tell %1 $pw %2", out, nullptr);
    EXPECT_EQ(out, "tell " + D("x;$pw%2}") + " hunter2 typed;hunter2");
    replace_variables(client, D("$pw") + "$pw", out, nullptr);
    EXPECT_EQ(out, D("$pw") + "hunter2");
    // An empty capture inserts nothing, so an action on it still does nothing.
    client.interp.argument_values[3] = std::string(1, DATA_OPEN);
    // The flag is set as for a real capture, yet the result must be wholly empty: even a bare pair
    // of marks would make the text look non-empty.
    client.interp.argument_is_data[3] = true;
    replace_arguments(client, "%3", out);
    EXPECT_EQ(out, "");
}

TEST_F(DataTextTest, ExpressionsReadARegionAsOneNumber) {
    // Blanks around the number in a region are allowed, so " -7 " times 2 gives -14. Operators and
    // parentheses in a region are not read as such: "1 || 1" is an error with value 0, not a true
    // condition.
    const struct {
        std::string expression;
        std::int32_t value;
        std::string shown;
    } cases[] = {
        {D("42") + " + 1", 43, ""},
        {D(" -7 ") + "*2", -14, ""},
        {"10-" + D("3"), 7, ""},
        {D("1 || 1"), 0, "#Error. Invalid expression in #if or #math\n\r"},
        {D("5)") + " > 1", 0, "#Error. Invalid expression in #if or #math\n\r"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(evaluate_expression(client, c.expression), c.value) << c.expression;
        EXPECT_EQ(t.out(), c.shown) << c.expression;
    }
}

// The marks must not get in the way of ordinary use: a captured 3 still serves as the end of a
// loop range, and a captured 42 still compares as a number.
TEST_F(DataTextTest, ANumberFromOutsideStillCountsInRangesAndConditions) {
    run_input_line(client, "#loop {1," + D("3") + "} {#showme %0}", nullptr);
    run_input_line(client, "#if {" + D("42") + " < 100} {#showme low}", nullptr);
    EXPECT_EQ(t.out(), "1\n\r2\n\r3\n\rlow\n\r");
}

// #write keeps the marks around text from outside, so what #read brings back is still data.
TEST_F(DataTextTest, TextFromOutsideStaysDataThroughWriteAndRead) {
    ScratchDir dir("data-write");
    const std::string file = (dir.path() / "saved").string();
    run_input_line(client, "#variable {leader} {" + D(";#end") + "}", nullptr);
    run_input_line(client, "#write " + file, nullptr);
    // The variable is removed first, so the value seen afterwards can only have come from the
    // file.
    run_input_line(client, "#unvariable leader", nullptr);
    run_input_line(client, "#read " + file, nullptr);
    t.out();
    run_input_line(client, "$leader", nullptr);  // #end here would end the test with an exception
    // A single message shows that the whole value went out as one piece of text, with its
    // semicolon not splitting the line.
    EXPECT_EQ(t.out(), NO_SESSION_MESSAGE);
    run_input_line(client, "#variable leader", nullptr);
    // The listing shows the value without its marks.
    EXPECT_EQ(t.out(), "{leader}={;#end}\n\r> ");
}

TEST_F(DataTextTest, APatternTakesItsRegionsLiterally) {
    // Inside the region `^` is no anchor, `%1` captures nothing and `$pw` is not replaced. Only
    // the `%2` outside it is a capture.
    const std::string pattern = D("^%1$pw") + " says %2";
    EXPECT_TRUE(match_pattern(client, "^%1$pw says hi", pattern, nullptr));
    EXPECT_EQ(client.interp.argument_values[2], "hi");
    // These two lines would be candidates if `%1` took any text or if `$pw` became hunter2, so
    // both must fail.
    EXPECT_FALSE(match_pattern(client, "Bob says hi", pattern, nullptr));
    EXPECT_FALSE(match_pattern(client, "^%1hunter2 says hi", pattern, nullptr));
    // Through the prefilter too, which is used for longer lists.
    for (int i = 0; i < 8; ++i)
        list_insert(client.defaults.actions, "word" + std::to_string(i), "x", "5",
                    ListOrder::BY_PRIORITY);
    list_insert(client.defaults.actions, pattern, "x", "5", ListOrder::BY_PRIORITY);
    EXPECT_GE(
        find_matching_entry(client, client.defaults.actions, LIST_HEAD, "^%1$pw says yo", nullptr),
        0);
    // The slot held "hi" from the direct match above, so "yo" proves that the search through the
    // list stored its own capture.
    EXPECT_EQ(client.interp.argument_values[2], "yo");
}

TEST_F(DataTextTest, SystemGetsEachRegionAsOnePositionalWord) {
    // The command text refers to a region only as `${1}`, and the text itself travels separately
    // as a word, so the shell does not parse it. Outside quotes the reference gets double quotes,
    // and inside double quotes it stands bare. Single quotes are closed around it and reopened.
    // After a dollar sign an empty quoted pair comes first, so that the sign does not attach to
    // the quoted word. An escaped quote opens nothing.
    const struct {
        std::string text;
        std::string command;
    } cases[] = {
        {"echo " + D("a;b"), "echo \"${1}\""},
        {"echo \"<" + D("a") + ">\"", "echo \"<${1}>\""},
        {"echo '<" + D("a") + ">'", "echo '<'\"${1}\"'>'"},
        {"echo \\" + D("a"), "echo \"${1}\""},
        {"echo $" + D("a"), "echo $\"\"\"${1}\""},
        {"{echo \\'" + D("a") + "}", "echo \\'\"${1}\""},
        {"ls -l", "ls -l"},
    };
    for (const auto& c : cases) {
        // The platform double keeps what it was given, so both records are emptied for index 0 to
        // belong to the current case.
        t.platform.shell_commands.clear();
        t.platform.shell_words.clear();
        run_input_line(client, "#system " + c.text, nullptr);
        ASSERT_EQ(t.platform.shell_commands.size(), 1u) << c.text;
        EXPECT_EQ(t.platform.shell_commands[0], c.command) << c.text;
        EXPECT_EQ(t.platform.shell_words[0].size(), c.command == "ls -l" ? 0u : 1u);
    }
}

}  // namespace
}  // namespace quorle::test
