// #variable, #unvariable, #toupper and #tolower, and their use through $name.
#include "interp/variables.h"

#include <gtest/gtest.h>

#include <string>

#include "interp/interp_fixture.h"
#include "triggers/lists.h"

namespace quorle::test {
namespace {

// Writes a variable list as text, so that one comparison checks names, values and the order of the
// entries. Without a session the variables are read from client.defaults, with one from the
// session's own triggers.
class VariablesTest : public InterpTest {
  protected:
    std::string names(const TriggerList& list) {
        std::string r;
        for (const auto& e : list.entries)
            r += "{" + e.left + "}={" + e.right + "}";
        return r;
    }
};

TEST_F(VariablesTest, SetReplaceAndList) {
    t.type("#variable {hp} {50}");
    EXPECT_EQ(t.out(), "#Ok. $hp is now set to {50}.\n\r");
    // Without braces the value runs to the end of the line, so both numbers are kept.
    t.type("#variable hp 50 60");
    EXPECT_EQ(t.out(), "#Ok. $hp is now set to {50 60}.\n\r");
    // Only the outer pair of braces is taken off; the inner pair belongs to the value.
    t.type("#variable {x} {{a} b}");
    t.type("#var apple pie");
    t.out();
    // apple was typed last and comes first: the list is in order of name, not of age.
    EXPECT_EQ(names(client.defaults.variables), "{apple}={pie}{hp}={50 60}{x}={{a} b}");
    // Four settings leave three entries, as replacing hp counts again.
    EXPECT_EQ(client.defaults.counts[MSG_VARIABLES], 4);
    t.type("#variable");
    EXPECT_EQ(
        t.out(),
        "#THESE VARIABLES HAVE BEEN SET:\n\r{apple}={pie}\n\r{hp}={50 60}\n\r{x}={{a} b}\n\r> ");
    // An empty name asks for the list, and the value after it sets nothing.
    t.type("#variable {} {ignored}");
    EXPECT_EQ(
        t.out(),
        "#THESE VARIABLES HAVE BEEN SET:\n\r{apple}={pie}\n\r{hp}={50 60}\n\r{x}={{a} b}\n\r> ");
}

TEST_F(VariablesTest, ShowByWildcardAndMissingNames) {
    t.type("#variable hp 1;#variable hunger 2;#variable mana 3");
    t.out();
    t.type("#variable h*");
    EXPECT_EQ(t.out(), "{hp}={1}\n\r{hunger}={2}\n\r> ");
    t.type("#variable zz");
    EXPECT_EQ(t.out(), "#THAT VARIABLE IS NOT DEFINED.\n\r");
    client.switches.message_flags[MSG_VARIABLES] = 0;
    t.type("#variable zz");
    EXPECT_EQ(t.out(), "");
    t.type("#variable zz 5");  // set quietly, but still counted
    EXPECT_EQ(t.out(), "");
    // Three settings at the start and the quiet one make 4; the two failed look-ups add nothing.
    EXPECT_EQ(client.defaults.counts[MSG_VARIABLES], 4);
}

TEST_F(VariablesTest, UnvariableRemovesEveryMatch) {
    t.type("#variable hp 1;#variable hunger 2;#variable mana 3");
    t.out();
    t.type("#unvariable h*");
    EXPECT_EQ(t.out(),
              "#Ok. $hp is no longer a variable.\n\r#Ok. $hunger is no longer a variable.\n\r");
    EXPECT_EQ(names(client.defaults.variables), "{mana}={3}");
    // The first call took both matches, so the same pattern now finds none.
    t.type("#unvariable h*");
    EXPECT_EQ(t.out(), "#THAT VARIABLE IS NOT DEFINED.\n\r");
    t.type("#unvariable *");
    EXPECT_EQ(t.out(), "#Ok. $mana is no longer a variable.\n\r");
    EXPECT_TRUE(client.defaults.variables.entries.empty());
}

TEST_F(VariablesTest, CaseConversion) {
    // Only ASCII letters change case; the byte above 127 stays as it is.
    t.type("#toupper greeting {Hello World \xe9}");
    EXPECT_EQ(t.out(), "#Ok. $greeting is now set to {HELLO WORLD \xe9}.\n\r");
    t.type("#tolower greeting {Hello WORLD \xc9}");
    EXPECT_EQ(t.out(), "#Ok. $greeting is now set to {hello world \xc9}.\n\r");
    EXPECT_EQ(names(client.defaults.variables), "{greeting}={hello world \xc9}");
    EXPECT_EQ(client.defaults.counts[MSG_VARIABLES], 2);
    t.type("#tolower greeting");
    EXPECT_EQ(t.out(), "#Syntax: #tolower <var> <text>\n\r");
    t.type("#toupper");
    EXPECT_EQ(t.out(), "#Syntax: #toupper <var> <text>\n\r");
}

TEST_F(VariablesTest, SessionHasItsOwnVariables) {
    LoopbackServer server;
    Session* s = add_session(server, "main");
    // The whole line is replaced before it is split: the new value counts from the next line.
    t.type("#variable hp 77;say $hp");
    t.type("say $hp");
    t.out();
    EXPECT_EQ(received_when(server, "say $hp\r\nsay 77\r\n"), "say $hp\r\nsay 77\r\n");
    EXPECT_EQ(names(s->triggers.variables), "{hp}={77}");
    EXPECT_TRUE(client.defaults.variables.entries.empty());
}

TEST_F(VariablesTest, ValuesAreUsedThroughShowme) {
    // Braces keep $hp from being replaced as the line is read, so #showme fills it in after
    // #variable has run. In the last command a second pair still shields it there.
    t.type("#variable hp 50;#showme {hp is $hp};#showme {hp is {$hp}}");
    EXPECT_EQ(t.out(), "#Ok. $hp is now set to {50}.\n\rhp is 50\n\rhp is {$hp}\n\r");
}

}  // namespace
}  // namespace quorle::test
