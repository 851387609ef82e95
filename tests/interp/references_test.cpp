// Replacement of %N / $N argument references and $name variable references, with the brace
// depth rule deciding which references belong to the command being run now.
#include "interp/references.h"

#include <gtest/gtest.h>

#include <string>

#include "base/limits.h"
#include "session/session_record.h"
#include "support/test_client.h"
#include "triggers/lists.h"

namespace quorle::test {
namespace {

// Feeds texts through the replacers for argument and variable references and compares each whole
// result with a literal expectation. The fixture fills two argument slots and the common variable
// list of one client, and its helpers call a single replacer each, while two tests use
// prepare_command_text to see both stages in sequence. A reference is replaced when its run of
// signs is one longer than the brace depth, so outer text takes %1 and text inside one pair of
// braces takes %%1.
struct Case {
    std::string input;
    std::string expected;
};

class ReferencesTest : public ::testing::Test {
  protected:
    // Must stay above client, which refers into it: members are initialized in declaration order.
    TestClient t;
    Client& client = t.client;
    void SetUp() override {
        client.interp.argument_values[1] = "orc";
        // The ';' tells the two forms apart: %2 inserts a;b unchanged, while $2 drops the
        // semicolon and gives ab.
        client.interp.argument_values[2] = "a;b";
        list_insert(client.defaults.variables, "hp", "50", "0", ListOrder::ALPHABETICAL);
        list_insert(client.defaults.variables, "a", "7", "0", ListOrder::ALPHABETICAL);
    }
    std::string arguments(std::string_view text) {
        // The old content shows that the replacer overwrites its output, even for empty input.
        std::string out = "garbage";
        replace_arguments(client, text, out);
        return out;
    }
    std::string variables(std::string_view text, Session* session = nullptr) {
        std::string out = "garbage";
        replace_variables(client, text, out, session);
        return out;
    }
};

// Depth may go below zero: in "}%1 {%%1}" the first brace gives -1 and the next only brings it
// back to 0, so neither reference fits. At depth zero a backslash before a sign is used up
// protecting it; inside braces it is kept.
TEST_F(ReferencesTest, ArgumentReferencesFollowTheDepthRule) {
    const Case cases[] = {
        {"kill %1", "kill orc"},
        {"kill {%1}", "kill {%1}"},
        {"kill {%%1}", "kill {orc}"},
        {"kill %%1", "kill %%1"},
        {"say %2", "say a;b"},
        {"say $2", "say ab"},
        {"say {$$2}", "say {ab}"},
        {"say {$2}", "say {$2}"},
        {"\\%1", "%1"},
        {"\\\\%1", "\\%1"},
        {"{\\%1}", "{\\%1}"},
        {"\\x", "\\x"},
        {"%1%1", "orcorc"},
        {"%a", "%a"},
        {"50%", "50%"},
        {"50%%", "50%%"},
        {"%{%1", "%{orc"},  // the byte after signs is not examined: '{' does not count
        {"$$", "$$"},
        {"$x%1", "$xorc"},
        {"%3 is empty", " is empty"},
        {"}%1 {%%1}", "}%1 {%%1}"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(arguments(c.input), c.expected) << c.input;
}

// Letters form the name, so $hp1 gives 501, yet the one-letter $a1 stays as typed. Inside braces a
// backslash does not stop a matching reference.
TEST_F(ReferencesTest, VariableReferencesFollowTheDepthRule) {
    const Case cases[] = {
        {"hp is $hp", "hp is 50"},
        {"{$hp}", "{$hp}"},
        {"{$$hp}", "{50}"},
        {"$$hp", "$$hp"},
        {"\\$hp", "$hp"},
        {"{\\$$hp}", "{\\50}"},
        {"$hpx", "$hpx"},
        {"$hp1", "501"},
        {"$a1", "$a1"},
        {"$a", "7"},
        {"$a b", "7 b"},
        {"$hp_max", "50_max"},
        {"$hp$hp", "5050"},
        {"} $hp {$$hp}", "} $hp {$$hp}"},
        {"$", "$"},
        {"$1", "$1"},
        {"cost: 5$", "cost: 5$"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(variables(c.input), c.expected) << c.input;
}

TEST_F(ReferencesTest, ReplacedValuesAreNotScannedAgain) {
    list_insert(client.defaults.variables, "self", "$hp %1", "0", ListOrder::ALPHABETICAL);
    EXPECT_EQ(variables("$self"), "$hp %1");
    std::string out;
    prepare_command_text(client, "$self", out, nullptr);
    EXPECT_EQ(out, "$hp %1");  // a variable cannot bring in argument references
}

// Arguments are replaced before variables: %3 first becomes $hp, which the second stage turns into
// 50.
TEST_F(ReferencesTest, ArgumentValuesMayBringInVariableReferences) {
    client.interp.argument_values[3] = "$hp";
    std::string out;
    prepare_command_text(client, "you have %3 left, %1", out, nullptr);
    EXPECT_EQ(out, "you have 50 left, orc");
}

TEST_F(ReferencesTest, SessionVariablesAreUsedInsteadOfTheCommonOnes) {
    Session session;
    list_insert(session.triggers.variables, "hp", "12", "0", ListOrder::ALPHABETICAL);
    // The lists are not merged: with a session given, $a stays as typed although the common list
    // has it.
    EXPECT_EQ(variables("$hp $a", &session), "12 $a");
    EXPECT_EQ(variables("$hp $a"), "50 7");
}

TEST_F(ReferencesTest, LongNamesAreNotLookedUp) {
    // Nineteen letters is the longest name looked up; at twenty the reference stays, although the
    // list holds that exact name.
    const std::string name19(19, 'v');
    const std::string name20(20, 'v');
    list_insert(client.defaults.variables, name19, "short", "0", ListOrder::ALPHABETICAL);
    list_insert(client.defaults.variables, name20, "long", "0", ListOrder::ALPHABETICAL);
    EXPECT_EQ(variables("$" + name19 + "!"), "short!");
    EXPECT_EQ(variables("$" + name20 + "!"), "$" + name20 + "!");
}

TEST_F(ReferencesTest, ResultsAreCutToAnInterpreterText) {
    client.interp.argument_values[1] = std::string(MAX_TEXT, 'x');
    EXPECT_EQ(arguments("%1%1%1"), std::string(MAX_TEXT, 'x'));
    // Literal text counts towards the limit, so the value loses its last two bytes here.
    EXPECT_EQ(arguments("ab%1").size(), MAX_TEXT);
    list_insert(client.defaults.variables, "big", std::string(MAX_TEXT, 'y'), "0",
                ListOrder::ALPHABETICAL);
    const std::string out = variables("12$big$big");
    EXPECT_EQ(out.size(), MAX_TEXT);
    EXPECT_EQ(out.substr(0, 3), "12y");
    EXPECT_EQ(variables(std::string(3000, '$')).size(), MAX_TEXT);
}

}  // namespace
}  // namespace quorle::test
