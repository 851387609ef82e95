// The trigger lab against a loopback game: #test walks lines through the session's real
// pipeline and must send nothing unless asked; #profile counts a known flood exactly.
#include <gtest/gtest.h>

#include <string>

#include "lua/lua_fixture.h"
#include "triggers/hooks.h"
#include "triggers/multi_line.h"

namespace quorle {
namespace {

struct TriggerLab : test::LuaFixture {
    void SetUp() override {
        tc.type("#action {%1 tells you '%2'} {tell %1 you said %2}");
        tc.type("#action {order: %1} {%1}");
        tc.type("#gag {spam}");
        tc.type("#substitute {%1 shouts %2} {%1: %2}");
        tc.type("#highlight {red} {dragon}");
        tc.type("#antisubstitute {Ann likes}");
        tc.out();
    }
};

struct TestCase {
    const char* typed;
    const char* shown;  // what #test writes
};

// Nothing runs, whatever matched: each report names the triggers in pipeline order (substitutes
// before actions, as #presub has it), their captures, their effect and the line as shown.
TEST_F(TriggerLab, ReportsWhatMatchedAndSendsNothing) {
    const TestCase cases[] = {
        {"#test {Bob tells you 'hi there'}",
         "#ACTION {%1 tells you '%2'} %1={Bob} %2={hi there} WOULD RUN {tell Bob you said hi "
         "there}\n\r#SHOWN: Bob tells you 'hi there'\n\r> "},
        {"#test {buy spam now}", "#GAG {spam}\n\r#SHOWN: NOTHING (GAGGED)\n\r> "},
        {"#test {Ann shouts run}",
         "#SUBSTITUTE {%1 shouts %2} %1={Ann} %2={run} MAKES {Ann: run}\n\r#SHOWN: Ann: run\n\r> "},
        {"#test {a dragon lands}",
         "#HIGHLIGHT {dragon} COLOURS {red}\n\r#SHOWN: a \x1b[;31mdragon\x1b[m lands\n\r> "},
        // The antisubstitute keeps the gag away.
        {"#test {Ann likes spam}", "#ANTISUBSTITUTE {Ann likes}\n\r#SHOWN: Ann likes spam\n\r> "},
        // Every step sees the line as the one before left it.
        {"#test {Bob shouts Cy tells you 'a dragon'}",
         "#SUBSTITUTE {%1 shouts %2} %1={Bob} %2={Cy tells you 'a dragon'} MAKES {Bob: Cy tells "
         "you 'a dragon'}\n\r"
         "#ACTION {%1 tells you '%2'} %1={Bob: Cy} %2={a dragon} WOULD RUN {tell Bob: Cy you said "
         "a dragon}\n\r"
         "#HIGHLIGHT {dragon} COLOURS {red}\n\r"
         "#SHOWN: Bob: Cy tells you 'a \x1b[;31mdragon\x1b[m'\n\r> "},
        // A command in the line is only text until the player asks for the run.
        {"#test {order: #zap}",
         "#ACTION {order: %1} %1={#zap} WOULD RUN {#zap}\n\r"
         "#SHOWN: order: #zap\n\r> "},
        {"#test a bare line",
         "#NOTHING MATCHED {a bare line}\n\r"
         "#NO PATTERN HAS A PART OF THIS LINE.\n\r#SHOWN: a bare line\n\r> "},
        {"#test {Bob tells you 'hi}",
         "#NOTHING MATCHED {Bob tells you 'hi}\n\r"
         "#CLOSEST: ACTION {%1 tells you '%2'} (2 OF 2 PARTS)\n\r"
         "#SHOWN: Bob tells you 'hi\n\r> "},
        {"#test {Bob says 'hi'}",
         "#NOTHING MATCHED {Bob says 'hi'}\n\r"
         "#CLOSEST: ACTION {%1 tells you '%2'} (1 OF 2 PARTS)\n\r"
         "#SHOWN: Bob says 'hi'\n\r> "},
    };
    for (const TestCase& c : cases) {
        tc.type(c.typed);
        EXPECT_EQ(tc.out(), c.shown) << c.typed;
    }
    EXPECT_EQ(wire(), "");
    EXPECT_FALSE(s->closed);
}

TEST_F(TriggerLab, RefusesAnEmptyLineOrAnUnknownOption) {
    for (const char* typed : {"#test", "#test {}", "#test {x} sideways"}) {
        tc.type(typed);
        EXPECT_EQ(tc.out(), "#USE #TEST {LINE} OR #TEST {LINE} RUN.\n\r") << typed;
    }
    EXPECT_EQ(wire(), "");
}

// Without a session the common lists are tested.
TEST(TriggerLabAlone, TestsTheCommonLists) {
    test::TestClient tc;
    tc.type("#gag {spam}");
    tc.out();
    tc.type("#test {more spam}");
    EXPECT_EQ(tc.out(), "#GAG {spam}\n\r#SHOWN: NOTHING (GAGGED)\n\r> ");
}

TEST_F(TriggerLab, RunOptionRunsTheCommandsWithCapturesAsData) {
    tc.type("#test {Bob tells you 'hi'} run");
    EXPECT_EQ(tc.out(),
              "#ACTION {%1 tells you '%2'} %1={Bob} %2={hi} RUNS {tell Bob you said "
              "hi}\n\r#SHOWN: Bob tells you 'hi'\n\r> ");
    // The captured "#zap" is the game's text: it goes to the game and closes nothing.
    tc.type("#test {order: #zap} run");
    tc.out();
    EXPECT_FALSE(s->closed);
    EXPECT_EQ(wire(), "tell Bob you said hi\r\n#zap\r\n");
}

// What the commands cause is theirs, not the line's: the message they show fires its own action,
// which is not in the report.
TEST_F(TriggerLab, RunOptionReportsOnlyTheLinesOwnMatches) {
    tc.type("#action {hungry} {#showme food!}");
    tc.type("#action {food!} {eat}");
    tc.out();
    tc.type("#test {I am hungry} run");
    EXPECT_EQ(tc.out(),
              "food!\n\r#ACTION {hungry} RUNS {#showme food!}\n\r#SHOWN: I am hungry\n\r> ");
    EXPECT_EQ(wire(), "eat\r\n");
}

TEST_F(TriggerLab, LeavesCapturesAndThePromptStateAsTheyWere) {
    tc.client.interp.argument_values[1] = "before";
    tc.type("#test {Bob tells you 'hi'}");
    EXPECT_EQ(tc.client.interp.argument_values[1], "before");
    tc.type("#action {Password:} {secret}");
    tc.type("#test {Password:}");
    EXPECT_EQ(tc.client.switches.input_echo, 1);
    EXPECT_EQ(s->password_prompt, 0);
    EXPECT_EQ(wire(), "");
}

TEST_F(TriggerLab, LuaActionsAreShownAndCalledOnlyOnRequest) {
    lua("quorle.action('%1 is hungry', function(l) quorle.send('feed ' .. l.captures[1]) l:gag() "
        "end)");
    tc.out();
    const std::string id = std::to_string(state().actions.begin()->second.id);
    tc.type("#test {Ann is hungry}");
    EXPECT_EQ(tc.out(), "#LUA ACTION " + id +
                            " {%1 is hungry} %1={Ann} WOULD CALL ITS FUNCTION\n\r"
                            "#SHOWN: Ann is hungry\n\r> ");
    tc.type("#test {Ann is hungry} run");
    EXPECT_EQ(tc.out(), "#LUA ACTION " + id +
                            " {%1 is hungry} %1={Ann} CALLS ITS FUNCTION\n\r"
                            "#SHOWN: NOTHING (GAGGED)\n\r> ");
    EXPECT_EQ(wire(), "feed Ann\r\n");
}

struct MultiLineLab : test::LuaFixture {
    void SetUp() override {
        tc.type("#action {%1 arrives.} within 3 {%2 bows.} {greet %1 %2}");
        tc.out();
    }
    // The session's own progress: #test without run must leave it as it was.
    std::size_t matched() const {
        const MultiLineState& state = s->multi_line;
        return state.progress.empty() ? 0 : state.progress.front().matched;
    }
};

constexpr const char* KEY = "{%1 arrives.} within 3 {%2 bows.}";

// #test's line for the action under way, with the captures and the lines left given.
std::string pending(const std::string& captures, const std::string& left) {
    return "#PENDING ACTION " + std::string(KEY) + " " + captures + " HAS 1 OF 2 PARTS, " + left +
           " LEFT\n\r";
}

// #test shows what the line does to a multi-line action and what is under way after it; without
// run the session's own lines go on as if no test had been made, with run the line counts.
TEST_F(MultiLineLab, ShowsThePendingStateAndLeavesItAlone) {
    const std::string key = KEY;
    struct Shown {
        const char* typed;
        std::string shown;
    };
    const Shown idle[] = {
        {"#test {Ann arrives.}", ("#ACTION " + key + " %1={Ann} MATCHED PART 1 OF 2\n\r" +
                                  pending("%1={Ann}", "3 LINES") + "#SHOWN: Ann arrives.\n\r> ")},
        // With nothing under way the second part alone is a close candidate by its own text.
        {"#test {Bob bows.}", ("#NOTHING MATCHED {Bob bows.}\n\r#CLOSEST: ACTION " + key +
                               " (1 OF 2 PARTS)\n\r#NO MULTI-LINE ACTION IS PENDING.\n\r"
                               "#SHOWN: Bob bows.\n\r> ")},
    };
    for (const Shown& c : idle) {
        tc.type(c.typed);
        EXPECT_EQ(tc.out(), c.shown) << c.typed;
    }
    EXPECT_EQ(matched(), 0u);

    deliver("Ann arrives.\r\nIt rains.\r\n");
    tc.out();
    tc.type("#test {Wind.}");
    EXPECT_EQ(tc.out(), "#NOTHING MATCHED {Wind.}\n\r#NO PATTERN HAS A PART OF THIS LINE.\n\r" +
                            pending("%1={Ann}", "1 LINE") + "#SHOWN: Wind.\n\r> ");
    tc.type("#test {Bob bows.}");
    EXPECT_EQ(tc.out(), "#ACTION " + key +
                            " %1={Ann} %2={Bob} WOULD RUN {greet Ann Bob}\n\r"
                            "#NO MULTI-LINE ACTION IS PENDING.\n\r#SHOWN: Bob bows.\n\r> ");
    EXPECT_EQ(matched(), 1u);

    tc.type("#test {Cy arrives.} run");
    EXPECT_EQ(tc.out(), "#ACTION " + key + " %1={Cy} MATCHED PART 1 OF 2\n\r" +
                            pending("%1={Cy}", "3 LINES") + "#SHOWN: Cy arrives.\n\r> ");
    deliver("It rains.\r\nDee bows.\r\n");
    EXPECT_EQ(wire(), "greet Cy Dee\r\n");
}

struct TriggerProfile : TriggerLab {
    // 100 lines in blocks of ten; every fifth one is "a goblin arrives".
    void flood() {
        for (int block = 0; block < 10; ++block) {
            std::string text;
            for (int i = 0; i < 10; ++i)
                text += i % 5 == 4 ? "a goblin arrives\r\n" : "line " + std::to_string(i) + "\r\n";
            deliver(text);
        }
        tc.out();
    }
    std::string profile() {
        tc.type("#profile");
        return tc.out();
    }
};

// Tries and matches are exact: a list's walk stops at the first action that matches, while
// every substitute and highlight is tried on every line - 110 of them, as each block ends with
// an empty piece of line that goes through the pipeline too.
TEST_F(TriggerProfile, CountsAKnownFloodExactly) {
    tc.type("#action {goblin} {#nop}");
    tc.type("#substitute {%1 arrives} {%1 comes}");
    tc.type("#highlight {green} {goblin}");
    lua("quorle.action('gob.in', function(l) end, {regex = true})");
    flood();
    EXPECT_TRUE(tc.client.lab.profile.empty()) << "off by default";

    tc.type("#profile on");
    EXPECT_EQ(tc.out(), "#PROFILING IS NOW ON.\n\r> ");
    flood();
    const std::string out = profile();
    for (const char* row : {
             "#ACTION {%1 tells you '%2'}: 110 TRIES, 0 MATCHES, ",
             "#ACTION {goblin}: 110 TRIES, 20 MATCHES, ",
             "#ACTION {order: %1}: 90 TRIES, 0 MATCHES, ",  // never after goblin matched
             // The substitute changed the line before the actions saw it.
             "#SUBSTITUTE {%1 arrives}: 110 TRIES, 20 MATCHES, ",
             "#SUBSTITUTE {%1 shouts %2}: 110 TRIES, 0 MATCHES, ",
             "#GAG {spam}: 110 TRIES, 0 MATCHES, ",
             "#ANTISUBSTITUTE {Ann likes}: 110 TRIES, 0 MATCHES, ",
             "#HIGHLIGHT {goblin}: 110 TRIES, 20 MATCHES, ",
             "#HIGHLIGHT {dragon}: 110 TRIES, 0 MATCHES, ",
             "#LUA ACTION {gob.in}: 110 TRIES, 20 MATCHES, ",
         })
        EXPECT_NE(out.find(row), std::string::npos) << row << "\n" << out;
    EXPECT_EQ(out.rfind("#PROFILE (ON), THE TOP 20 BY TIME:\n\r", 0), 0u) << out;
    EXPECT_EQ(tc.client.lab.profile.size(), 10u);
    for (const auto& [key, counts] : tc.client.lab.profile)
        EXPECT_GT(counts.nanoseconds, 0) << counts.pattern;

    tc.type("#profile off");
    flood();
    EXPECT_NE(profile().find("#ACTION {goblin}: 110 TRIES, 20 MATCHES, "), std::string::npos);
    tc.type("#profile reset");
    EXPECT_EQ(tc.out(), "#PROFILE COUNTS CLEARED.\n\r> ");
    EXPECT_EQ(profile(), "#PROFILE (OFF), THE TOP 20 BY TIME:\n\r#NOTHING COUNTED YET.\n\r> ");
}

// A multi-line action counts the tries of its parts: every line tries the first part, save the
// ten that fired it and the empty pieces; the lines after a goblin try the second, until it
// fires or the wait ends.
TEST_F(TriggerProfile, MultiLineActionCountsEachPart) {
    tc.type("#action {goblin} within 2 {line 6} {#nop}");
    tc.type("#profile on");
    flood();
    const std::string out = profile();
    EXPECT_NE(out.find("#ACTION {goblin} within 2 {line 6}: 128 TRIES, 30 MATCHES, "),
              std::string::npos)
        << out;
}

TEST_F(TriggerProfile, ListsTheTopTwentyByTime) {
    for (int i = 0; i < 30; ++i)
        tc.type("#highlight {red} {word" + std::to_string(i) + " %1}");
    tc.type("#profile on");
    flood();
    const std::string out = profile();
    EXPECT_EQ(count_lines(out, "#"), 21) << out;
    // Slowest first.
    std::int64_t before = INT64_MAX;
    for (std::size_t at = out.find(" MATCHES, "); at != std::string::npos;
         at = out.find(" MATCHES, ", at + 1)) {
        const double ms = std::stod(out.substr(at + 10));
        EXPECT_LE(static_cast<std::int64_t>(ms * 1e6), before);
        before = static_cast<std::int64_t>(ms * 1e6);
    }
}

TEST_F(TriggerProfile, HooksCountTheirPackages) {
    tc.type("#hook {Char.*} {#nop}");
    tc.type("#hook {Room.Info} {#nop}");
    tc.type("#profile on");
    for (int i = 0; i < 7; ++i)
        fire_hooks(tc.client, s, i < 3 ? "Room.Info" : "Char.Vitals", "{}");
    const std::string out = profile();
    EXPECT_NE(out.find("#HOOK {Char.*}: 7 TRIES, 4 MATCHES, "), std::string::npos) << out;
    EXPECT_NE(out.find("#HOOK {Room.Info}: 7 TRIES, 3 MATCHES, "), std::string::npos) << out;
}

TEST_F(TriggerProfile, UnknownWordIsRefused) {
    tc.type("#profile sideways");
    EXPECT_EQ(tc.out(), "#USE #PROFILE, #PROFILE ON, #PROFILE OFF OR #PROFILE RESET.\n\r> ");
    EXPECT_FALSE(tc.client.lab.profiling);
}

}  // namespace
}  // namespace quorle
