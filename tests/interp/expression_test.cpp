// The expression evaluator: precedence by kind code, the tokenizer's minus rule, errors, and
// the choices for overflow, division by zero, long and empty expressions; #math and #if.
#include "interp/expression.h"

#include <gtest/gtest.h>

#include <string>

#include "interp/interp_fixture.h"
#include "triggers/lists.h"

namespace quorle::test {
namespace {

const std::string INVALID_BYTE = "#Error. Invalid expression in #if or #math\n\r";
const std::string UNMATCHED = "#Unmatched parentheses error.\n\r";
const std::string DIVISION = "#Error. Division by zero in #if or #math\n\r";
const std::string TOO_LONG = "#Error. Expression too long in #if or #math\n\r";
// This message quotes the whole expression, unlike the four above, so it has to be built for each
// case.
std::string invalid(const std::string& text) {
    return "#Invalid expression to evaluate in {" + text + "}\n\r";
}

struct Case {
    std::string text;
    std::int32_t value;
    std::string message;  // what the evaluation shows
};

// The output is compared in full, so an empty `message` also demands that the evaluation was
// silent.
class ExpressionTest : public InterpTest {
  protected:
    void check(const Case& c) {
        EXPECT_EQ(evaluate_expression(client, c.text), c.value) << "'" << c.text << "'";
        EXPECT_EQ(t.out(), c.message) << "'" << c.text << "'";
    }
};

// Several cases differ from usual arithmetic. Multiplication binds before division, so 10/2*5 is
// 10/10, which is 1, and addition before subtraction, so 10-2+3 is 10-5. Equal operators go from
// the left: 8-2-1 is 6-1. Division drops the fraction towards zero, so -7/2 gives -3.
TEST_F(ExpressionTest, SmallerKindBindsFirstLeftmostAmongEquals) {
    const Case cases[] = {
        {"2+3*4", 14, ""},
        {"10-2+3", 5, ""},
        {"10/2*5", 1, ""},
        {"8-2-1", 5, ""},
        {"1<2=1", 1, ""},
        {"1+2*3", 7, ""},
        {"7/2", 3, ""},
        {"-7/2", -3, ""},
        // After ")" a minus starts a number: "14 -1" collapses to its first number.
        {"2*(3+4)-1", 14, ""},
        {"(1+2)*3", 9, ""},
        {"((2))", 2, ""},
        {"(2+(3*(4-1)))", 11, ""},
        {"1+2<4", 1, ""},
        {"2>1&0", 0, ""},
        {"0&1|1", 1, ""},
        {"1|0&0", 1, ""},
        {"!1+1", 1, ""},
        {"6/2/3", 1, ""},
        {"2*3*4", 24, ""},
    };
    for (const auto& c : cases)
        check(c);
}

// A minus after a number subtracts, even with a blank before it, so "2 -1" is 1; after an operator
// or a closing parenthesis it begins a number. Numbers left side by side collapse to the first, so
// "2 3" is 2. Doubled operators mean the same as single ones.
TEST_F(ExpressionTest, TokensNumbersAndComparisons) {
    const Case cases[] = {
        {"2 3", 2, ""},   {"(1)-1", 1, ""}, {"2 -1", 1, ""}, {"2*-3", -6, ""},   {"-5", -5, ""},
        {"!0", 1, ""},    {"!7", 0, ""},    {"T&F", 0, ""},  {"T|F", 1, ""},     {"T&&T", 1, ""},
        {"F||F", 0, ""},  {"1==1", 1, ""},  {"1=1", 1, ""},  {"1!=1", 0, ""},    {"3>=3", 1, ""},
        {"3>3", 0, ""},   {"2<=1", 0, ""},  {"2<3", 1, ""},  {"  42  ", 42, ""}, {"007", 7, ""},
        {"-3<-2", 1, ""}, {"T", 1, ""},     {"F", 0, ""},
    };
    for (const auto& c : cases)
        check(c);
}

TEST_F(ExpressionTest, ErrorsShowOneMessageAndYieldZero) {
    // Two stages can refuse. The tokenizer rejects a byte that it does not know, such as the R in
    // TRUE or a tab, since only the space counts as a blank. The later reduction rejects tokens
    // that do not combine, as in "1+" or "()", and quotes the text.
    const Case cases[] = {
        {"TRUE", 0, INVALID_BYTE},    {"1\t+1", 0, INVALID_BYTE}, {"x", 0, INVALID_BYTE},
        {"!!0", 0, invalid("!!0")},   {"1+", 0, invalid("1+")},   {"+1", 0, invalid("+1")},
        {"1+*2", 0, invalid("1+*2")}, {"()", 0, invalid("()")},   {"!", 0, invalid("!")},
        {"(1+2", 0, UNMATCHED},       {"1+2)", 0, UNMATCHED},     {")(", 0, UNMATCHED},
        {"(1))", 0, UNMATCHED},
    };
    for (const auto& c : cases)
        check(c);
}

// The choices left open by the language: wrap-around arithmetic, saturated literals, division
// by zero and a minus without digits refused, INT_MIN / -1 wraps.
TEST_F(ExpressionTest, OverflowDivisionAndLoneMinus) {
    // 65536*65536 is 2^32, which wraps to 0. A literal too large is first held at the limit, so
    // the long row of nines plus 1 wraps from the maximum to the minimum. "1|1/0" still fails,
    // because the division is worked out even though the left side is already true. The minimum is
    // written as -2147483647 - 1 so that each literal fits an int.
    const Case cases[] = {
        {"2147483647+1", -2147483647 - 1, ""},
        {"65536*65536", 0, ""},
        {"0-2147483647-1", -2147483647 - 1, ""},
        {"-2147483648/-1", -2147483647 - 1, ""},
        {"-2147483648*-1", -2147483647 - 1, ""},
        {"99999999999", 2147483647, ""},
        {"-99999999999", -2147483647 - 1, ""},
        {"99999999999999999999999999+1", -2147483647 - 1, ""},
        {"5/0", 0, DIVISION},
        {"5/(3-3)", 0, DIVISION},
        {"1|1/0", 0, DIVISION},
        {"-", 0, INVALID_BYTE},
        {"- 5", 0, INVALID_BYTE},
        {"1*-", 0, INVALID_BYTE},
        {"-(2)", 0, INVALID_BYTE},
    };
    for (const auto& c : cases)
        check(c);
}

TEST_F(ExpressionTest, NinetyNineTokensFitAHundredDoNot) {
    // Fifty numbers and 49 plus signs make 99 tokens.
    std::string sum = "1";
    for (int i = 1; i < 50; ++i)
        sum += "+1";  // 99 tokens
    check({sum, 50, ""});
    // The trailing plus would be an invalid expression as well, but the length is reported
    // instead.
    check({sum + "+", 0, TOO_LONG});  // 100 tokens
    // This is 500 characters long but holds just two tokens, a 1 at each end of 498 blanks: the
    // limit counts tokens, not characters.
    check({std::string(500, '1').replace(1, 498, std::string(498, ' ')), 1, ""});
    std::string many;
    for (int i = 0; i < 150; ++i)
        many += "(";
    // The parentheses are also unmatched, but the token limit is reached first.
    check({many, 0, TOO_LONG});
}

// A nonzero result comes before each empty expression, so a value left over from the last
// evaluation would show.
TEST_F(ExpressionTest, EmptyExpressionIsZeroWhateverCameBefore) {
    check({"5", 5, ""});
    check({"", 0, ""});
    check({"7*3", 21, ""});
    check({"   ", 0, ""});
}

class MathAndIfTest : public InterpTest {
  protected:
    std::string value_of(const std::string& name, Session* session = nullptr) {
        const TriggerList& list = session ? session->triggers.variables : client.defaults.variables;
        int index = list_find_exact(list, name);
        return index < 0 ? "<none>" : list.entries[index].right;
    }
};

TEST_F(MathAndIfTest, MathStoresTheResultQuietly) {
    t.type("#math x {1+2*3};#math y {-7/2};#math {} {5}");
    EXPECT_EQ(t.out(), "");
    EXPECT_EQ(value_of("x"), "7");
    EXPECT_EQ(value_of("y"), "-3");
    EXPECT_EQ(value_of(""), "5");
    EXPECT_EQ(client.defaults.counts[MSG_VARIABLES], 0);
    // A failed evaluation still stores its 0, replacing the 7 from before.
    t.type("#math x {1+}");
    EXPECT_EQ(t.out(), invalid("1+"));
    EXPECT_EQ(value_of("x"), "0");
    t.type("#math x {9/0}");
    EXPECT_EQ(t.out(), DIVISION);
    EXPECT_EQ(value_of("x"), "0");
}

TEST_F(MathAndIfTest, MathReplacesArgumentsAndVariables) {
    t.type("#variable hp 50");
    t.out();
    client.interp.argument_values[1] = "3";
    // The slot is set by hand, as an alias call would do: 50-3*2 is 44.
    t.type("#math hp {$hp-%1*2}");
    EXPECT_EQ(value_of("hp"), "44");
    // Each #math reads the variable when it runs, so 44 becomes 45 and then 46. Replacing both
    // references before the line ran would give 45 twice.
    t.type("#math hp {$hp+1};#math hp {$hp+1}");  // braces keep $hp for #math itself
    EXPECT_EQ(value_of("hp"), "46");
    // An undefined variable stays as written, and its dollar sign is a byte that the tokenizer
    // refuses.
    t.type("#math bad {$nosuch+1}");
    EXPECT_EQ(t.out(), INVALID_BYTE);
    EXPECT_EQ(value_of("bad"), "0");
}

TEST_F(MathAndIfTest, IfRunsItsCommandWhenTheConditionHolds) {
    LoopbackServer server;
    Session* s = add_session(server, "main");
    list_insert(s->triggers.variables, "hp", "50", "0", ListOrder::ALPHABETICAL);
    t.type("#if {$hp < 100} {cast heal}");
    t.type("#variable hp 150");
    // An expression in error has the value 0 and so counts as false: neither boom is sent, and the
    // line goes on to its last command.
    t.type("#if {$hp < 100} {cast heal};#if {1/0} {boom};#if {(} {boom};say done");
    EXPECT_EQ(received_when(server, "cast heal\r\nsay done\r\n"), "cast heal\r\nsay done\r\n");
    // The output is read only here, so it covers all three lines: the #variable reply and one
    // message for each failed condition.
    EXPECT_EQ(t.out(), "#Ok. $hp is now set to {150}.\n\r" + DIVISION + UNMATCHED);
}

TEST_F(MathAndIfTest, IfDoesNotChangeTheSessionOfItsLine) {
    LoopbackServer first_server;
    LoopbackServer second_server;
    Session* first = add_session(first_server, "first");
    Session* second = add_session(second_server, "second");
    // The session added last is the active one, so the line starts in `second`. Typed on its own,
    // a session name would move the rest of the line there; inside #if it must not.
    t.type("#if {T} {#first};say here");
    t.out();
    EXPECT_EQ(received_when(second_server, "say here\r\n"), "say here\r\n");
    EXPECT_EQ(client.active_session, second);
    EXPECT_EQ(first_server.received(), "");
    (void)first;
}

}  // namespace
}  // namespace quorle::test
