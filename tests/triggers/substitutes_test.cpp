/*
 * Pins down how substitutes, gags and antisubstitutes change a line, at three levels. The direct
 * tests fill the client's common lists and call apply_substitutes with a null session. The
 * pipeline tests fill the lists of a session connected to a loopback server and send lines through
 * process_line, where antisubstitutes, substitutes, actions and highlights meet. The command tests
 * type # commands and compare the printed text exactly; tc.out() hands over only what was printed
 * since the last call, so setup output has to be drained first.
 */
#include "triggers/substitutes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/pipeline.h"
#include "triggers/lists.h"
#include "triggers/session_fixture.h"

namespace quorle {
namespace {

using test::SessionFixture;
using test::TestClient;

struct Sub {
    const char* pattern;
    const char* replacement;
};

// Builds a new client for each call, so entries from one case can't leak into the next. The order
// of `subs` doesn't matter, because the alphabetical insert sorts by pattern. The gag flag that
// apply_substitutes returns is dropped here.
std::string substituted(const std::vector<Sub>& subs, const std::string& line) {
    TestClient tc;
    for (const Sub& s : subs)
        list_insert(tc.client.defaults.substitutes, s.pattern, s.replacement, "0",
                    ListOrder::ALPHABETICAL);
    std::string text = line;
    apply_substitutes(tc.client, text, nullptr);
    return text;
}

TEST(ApplySubstitutes, Table) {
    struct Case {
        std::vector<Sub> subs;
        const char* line;
        const char* expected;
    };
    // A match replaces the whole line, not just the matched part: "xb y" becomes "B", losing the x
    // and the y. In the "never" case, "a" sorts before "z%1", so the line goes "a", "z1", "never".
    // The last case shows that an empty line is left alone; had the substitute run, the brackets
    // would appear.
    const Case cases[] = {
        {{{"tells you", "TELL"}}, "Bob tells you hi", "TELL"},
        {{{"%1 tells you %2", "%1: %2"}}, "Bob tells you hi", "Bob: hi"},
        {{{"tells you", "TELL"}}, "Bob says hi", "Bob says hi"},
        {{{"spam", "."}}, "more spam here", "."},
        // Alphabetical order; the second sees the first one's result.
        {{{"b%1", "B"}, {"a%1", "xb y"}}, "a line", "B"},
        {{{"z%1", "never"}, {"a", "z1"}}, "a", "never"},
        // A later substitute can rewrite a gag's ".".
        {{{"A", "."}, {"^.", "gagged"}}, "A", "gagged"},
        {{{"%0", "[%0]"}}, "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(substituted(c.subs, c.line), c.expected) << c.line;
}

// Whether the line ends gagged is a flag beside its text: set by a substitute whose replacement is
// ".", kept while later substitutes leave the "." alone.
TEST(ApplySubstitutes, GagIsAFlagBesideTheText) {
    struct Case {
        std::vector<Sub> subs;
        const char* line;
        const char* text;
        bool gagged;
    };
    // What counts is the replacement as written, not the text it yields: "%1" that expands to "."
    // sets no flag, and neither does a line that arrives as ".". Once set, the flag survives a
    // later substitute that turns "." into "." again, but "gagged" clears it.
    const Case cases[] = {
        {{}, ".", ".", false},
        {{{"spam", "."}}, "more spam", ".", true},
        {{{"%1", "%1"}}, ".", ".", false},
        {{{"%1 dot", "%1"}}, ". dot", ".", false},
        {{{"spam", "bar ."}}, "spam", "bar .", false},
        {{{"A", "B"}, {"B", "."}}, "A", ".", true},
        {{{"A", "."}, {"^.", "gagged"}}, "A", "gagged", false},
        {{{"A", "."}, {"^%1", "%1"}}, "A", ".", true},
        {{{"A", "."}, {"Z", "."}}, "A", ".", true},
    };
    for (const Case& c : cases) {
        TestClient tc;
        for (const Sub& sub : c.subs)
            list_insert(tc.client.defaults.substitutes, sub.pattern, sub.replacement, "0",
                        ListOrder::ALPHABETICAL);
        std::string text = c.line;
        EXPECT_EQ(apply_substitutes(tc.client, text, nullptr), c.gagged) << c.line;
        EXPECT_EQ(text, c.text) << c.line;
    }
}

TEST(ApplySubstitutes, ResultIsCutToTheLineBuffer) {
    // Must be longer than MAX_TEXT for the cut to happen at all. It is a named string because Sub
    // keeps only the pointer, which has to stay valid during the call.
    const std::string big(3000, 'x');
    EXPECT_EQ(substituted({{"a", big.c_str()}}, "a").size(), MAX_TEXT);
}

TEST(Antisubstitutes, MatchAndProtectInThePipeline) {
    SessionFixture f;
    Session* s = f.add_session("a");
    list_insert(s->triggers.antisubstitutes, "Ann", "Ann", "0", ListOrder::ALPHABETICAL);
    list_insert(s->triggers.substitutes, "tells", ".", "0", ListOrder::ALPHABETICAL);
    EXPECT_TRUE(check_antisubstitutes(f.client(), "Ann tells you", s));
    EXPECT_FALSE(check_antisubstitutes(f.client(), "Bob tells you", s));

    std::string line = "Ann tells you";
    process_line(f.client(), line, s);
    EXPECT_EQ(line, "Ann tells you");
    line = "Bob tells you";
    process_line(f.client(), line, s);
    EXPECT_EQ(line, ".");

    // The same line that was gagged just above now passes through unchanged.
    f.client().switches.subs_ignored = 1;
    line = "Bob tells you";
    process_line(f.client(), line, s);
    EXPECT_EQ(line, "Bob tells you");
}

TEST(Antisubstitutes, HighlightsStillApplyToProtectedLines) {
    SessionFixture f;
    Session* s = f.add_session("a");
    list_insert(s->triggers.antisubstitutes, "Ann", "Ann", "0", ListOrder::ALPHABETICAL);
    // Had this run, the line would be just "X", with no "Ann" left for the highlight to colour.
    list_insert(s->triggers.substitutes, "Ann", "X", "0", ListOrder::ALPHABETICAL);
    list_insert(s->triggers.highlights, "Ann", "red", "0", ListOrder::ALPHABETICAL);
    std::string line = "hi Ann";
    process_line(f.client(), line, s);
    EXPECT_EQ(line, "hi \x1b[;31mAnn\x1b[m");
}

TEST(Gags, ActionsSeeOnlyTheDotWhenPresubIsOn) {
    SessionFixture f;
    Session* s = f.add_session("a");
    list_insert(s->triggers.substitutes, "secret", ".", "0", ListOrder::ALPHABETICAL);
    list_insert(s->triggers.actions, "secret", "heard", "5", ListOrder::BY_PRIORITY);
    list_insert(s->triggers.actions, "^.", "dot", "5", ListOrder::BY_PRIORITY);
    std::string line = "a secret";
    process_line(f.client(), line, s);
    EXPECT_EQ(line, ".");
    // With presub off the actions see the line as it arrived, so "secret" matches and "^."
    // doesn't; the substitute still turns the line into "." in the end.
    f.client().switches.presub_on = 0;
    line = "a secret";
    process_line(f.client(), line, s);
    EXPECT_EQ(line, ".");
    // "heard" is sent last, so once it has arrived "dot" is there too, and the exact comparison
    // below also proves that neither action fired twice.
    ASSERT_TRUE(f.server.wait_for_text("heard\r\n"));
    EXPECT_EQ(f.server.received(), "dot\r\nheard\r\n");
}

TEST(SubstituteCommand, DefineListAndMessages) {
    TestClient tc;
    tc.type("#substitute {%1 tells you %2} {%1: %2}");
    EXPECT_EQ(tc.out(), "#Ok. {%1: %2} now replaces {%1 tells you %2}.\n\r");
    tc.type("#substitute {spam} {.}");
    EXPECT_EQ(tc.out(), "#Ok. {spam} is now gagged.\n\r");
    EXPECT_EQ(tc.client.defaults.counts[MSG_SUBSTITUTES], 2);
    tc.type("#substitute");
    EXPECT_EQ(tc.out(),
              "#THESE SUBSTITUTES HAVE BEEN DEFINED:\n\r{%1 tells you %2}={%1: %2}\n\r"
              "{spam}={.}\n\r> ");
    tc.type("#substitute {sp*}");
    EXPECT_EQ(tc.out(), "{spam}={.}\n\r> ");
    tc.type("#substitute {zz}");
    EXPECT_EQ(tc.out(), "#THAT SUBSTITUTE IS NOT DEFINED.\n\r");
    tc.type("#substitute {spam} {ham}");
    tc.out();
    // Defining {spam} again replaced its entry instead of adding a third.
    EXPECT_EQ(list_count(tc.client.defaults.substitutes), 2);
}

TEST(GagCommand, ArgumentRewriting) {
    TestClient tc;
    tc.type("#gag some text");
    EXPECT_EQ(tc.out(), "#Ok. {some text} is now gagged.\n\r");
    tc.type("#gag {pat}");
    EXPECT_EQ(tc.out(), "#Ok. {pat} is now gagged.\n\r");
    // Text after the braced pattern is put in front of the ".", giving "bar .", which is an
    // ordinary replacement and no longer a gag.
    tc.type("#gag {foo} bar");
    EXPECT_EQ(tc.out(), "#Ok. {bar .} now replaces {foo}.\n\r");
    tc.type("#gag");
    EXPECT_EQ(tc.out(),
              "#THESE SUBSTITUTES HAVE BEEN DEFINED:\n\r{foo}={bar .}\n\r{pat}={.}\n\r"
              "{some text}={.}\n\r> ");
}

TEST(GagCommand, UngagRemovesGagsAndSubstitutes) {
    TestClient tc;
    tc.type("#gag {aa}");
    tc.type("#substitute {ab} {x}");
    tc.out();
    // Gags and substitutes share one list, so the wildcard removes both; the replacement decides
    // which message each gets. Nothing is left for #unsubstitute.
    tc.type("#ungag {a*}");
    EXPECT_EQ(tc.out(),
              "#Ok. {aa} is no longer gagged.\n\r#Ok. {ab} is no longer substituted.\n\r");
    tc.type("#unsubstitute {a*}");
    EXPECT_EQ(tc.out(), "#THAT SUBSTITUTE IS NOT DEFINED.\n\r");
}

TEST(AntisubstituteCommand, DefineListRemove) {
    TestClient tc;
    tc.type("#antisubstitute {%1 tells you}");
    EXPECT_EQ(tc.out(), "Ok. Any line with {%1 tells you} will not be subbed.\n\r");
    tc.type("#antisubstitute {%1 tells you}");
    tc.out();
    // The counter goes up with each definition, even one that repeats a pattern, while the list
    // keeps a single entry.
    EXPECT_EQ(tc.client.defaults.counts[MSG_ANTISUBSTITUTES], 2);
    EXPECT_EQ(list_count(tc.client.defaults.antisubstitutes), 1);
    tc.type("#antisubstitute");
    EXPECT_EQ(tc.out(),
              "#THESE ANTISUBSTITUTES HAS BEEN DEFINED:\n\r{%1 tells you}={%1 tells you}\n\r> ");
    tc.type("#unantisubstitute {*}");
    EXPECT_EQ(tc.out(), "#Ok. Lines with {%1 tells you} will now be subbed.\n\r");
    tc.type("#unantisubstitute {*}");
    EXPECT_EQ(tc.out(), "#THAT ANTISUBSTITUTE IS NOT DEFINED.\n\r");
}

TEST(SubstituteCommands, FlagsGateConfirmations) {
    TestClient tc;
    tc.client.switches.message_flags[MSG_SUBSTITUTES] = 0;
    tc.client.switches.message_flags[MSG_ANTISUBSTITUTES] = 0;
    tc.type("#substitute {a} {b}");
    tc.type("#gag {c}");
    tc.type("#substitute {zz}");
    tc.type("#unsubstitute {a}");
    tc.type("#unsubstitute {a}");
    tc.type("#antisubstitute {d}");
    tc.type("#unantisubstitute {d}");
    tc.type("#unantisubstitute {d}");
    EXPECT_EQ(tc.out(), "");
    // The two are #substitute {a} and #gag {c}. Counting goes on with the messages off, and
    // neither the lookup of {zz} nor the removals change the number.
    EXPECT_EQ(tc.client.defaults.counts[MSG_SUBSTITUTES], 2);
    EXPECT_EQ(tc.client.defaults.counts[MSG_ANTISUBSTITUTES], 1);
    // The flags silence confirmations and "not defined" messages, but not a listing, which prints
    // its header even for an empty list.
    tc.type("#antisubstitute");
    EXPECT_EQ(tc.out(), "#THESE ANTISUBSTITUTES HAS BEEN DEFINED:\n\r> ");
}

}  // namespace
}  // namespace quorle
