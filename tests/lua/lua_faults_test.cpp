// Scripts that fail: each shows one message and leaves the client (and the state) working.
#include <gtest/gtest.h>

#include <string>

#include "lua/lua_fixture.h"
#include "support/scratch_dir.h"

namespace quorle {
namespace {

using test::LuaFixture;

// After a fault the state still runs code and reaches the game.
void expect_state_works(LuaFixture& f) {
    // wire() gives back everything the game has received so far, so this check also fails if the
    // faulty script managed to send something before it.
    f.lua("quorle.send('still here')");
    EXPECT_EQ(f.wire(), "still here\r\n");
}

TEST_F(LuaFixture, ASyntaxErrorShowsOneMessageWithItsPlace) {
    tc.out();
    lua("x = = 1");
    const std::string out = tc.out();
    // The whole output is compared, so a second message or a list of callers after a syntax error
    // would fail here.
    EXPECT_EQ(out, "#LUA ERROR: #lua:1: unexpected symbol near '='\n\r");
    expect_state_works(*this);
}

TEST_F(LuaFixture, ARuntimeErrorNamesItsFileLineAndCallers) {
    test::ScratchDir dir("lua");
    const std::string path = (dir.path() / "broken.lua").string();
    {
        std::FILE* f = std::fopen(path.c_str(), "w");
        std::fputs("local function inner()\n  error('boom')\nend\nfunction outer() inner() end\n",
                   f);
        std::fclose(f);
    }
    tc.type("#luafile {" + path + "}");
    tc.out();
    lua("outer()");
    const std::string out = tc.out();
    EXPECT_EQ(count_lines(out, "#LUA ERROR"), 1) << out;
    EXPECT_NE(out.find("#LUA ERROR IN #lua: " + path + ":2: boom\n"), std::string::npos) << out;
    EXPECT_NE(out.find("in upvalue 'inner'"), std::string::npos) << out;
    EXPECT_NE(out.find("in function 'outer'"), std::string::npos) << out;
}

TEST_F(LuaFixture, AnActionThatFailsOnEveryLineOfAFloodLeavesTheTextAlone) {
    lua("quorle.action('^line', function(l) local t = nil; return t.x end)");
    std::string flood;
    std::string shown;
    for (int i = 0; i < 20; ++i) {
        flood += "line " + std::to_string(i) + "\r\n";
    }
    tc.out();
    // All 20 lines, 170 bytes in total, go through the pipeline in one run, so a failure on one
    // line must not stop those behind it.
    deliver(flood);
    const std::string out = tc.out();
    // Twenty messages for twenty lines means that a failing action stays in place and is tried
    // again on the next line.
    EXPECT_EQ(count_lines(out, "#LUA ERROR IN ACTION 1 {^line}: #lua:1: attempt to index a nil"),
              20)
        << out;
    for (int i = 0; i < 20; ++i)
        EXPECT_NE(out.find("line " + std::to_string(i) + "\r\n"), std::string::npos) << i;
    expect_state_works(*this);
}

TEST_F(LuaFixture, AnEndlessLoopIsStoppedWithOneMessageNamingIt) {
    struct Case {
        const char* code;
        const char* named;
    };
    const Case cases[] = {
        {"while true do end", "#LUA STOPPED #lua: OVER 100000 INSTRUCTIONS (SEE #lua limit).\n"},
        // A pcall inside cannot catch its way out of the limit.
        {"while true do pcall(function() while true do end end) end",
         "#LUA STOPPED #lua: OVER 100000 INSTRUCTIONS (SEE #lua limit).\n"},
        // Nor can the command language's levels between two Lua ones.
        {"quorle.run('#lua {while true do end}'); quorle.send('not reached')",
         "#LUA STOPPED #lua: OVER 100000 INSTRUCTIONS (SEE #lua limit).\n"},
    };
    // The limit is lowered from its default of 200000000 so that each endless loop ends quickly.
    tc.type("#lua limit 100000");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        tc.out();
        lua(c.code);
        const std::string out = tc.out();
        // Exactly one line may start with #LUA, and the next check wants the expected text at the
        // very start of the output. Together they rule out a message from each level that the stop
        // passes through.
        EXPECT_EQ(count_lines(out, "#LUA"), 1) << out;
        EXPECT_EQ(out.rfind(c.named, 0), 0u) << out;
    }
    // This also proves that the send after the nested loop did not run, since "not reached" would
    // stand before "still here".
    expect_state_works(*this);
}

TEST_F(LuaFixture, AnEndlessActionIsStoppedAndTheLineStillShows) {
    tc.type("#lua limit 100000");
    lua("quorle.action('tick', function() while true do end end)");
    tc.out();
    deliver("tick\r\n");
    // The order matters here: the action runs before its line is shown, so the message comes first
    // and the unchanged line follows it.
    EXPECT_EQ(tc.out(),
              "#LUA STOPPED ACTION 1 {tick}: OVER 100000 INSTRUCTIONS (SEE #lua limit).\n\r"
              "tick\r\n");
}

TEST_F(LuaFixture, TheLimitCommandShowsAndRefuses) {
    tc.out();
    tc.type("#lua limit");
    EXPECT_EQ(tc.out(), "#LUA LIMIT: 200000000 INSTRUCTIONS.\n\r");
    tc.type("#lua limit 10");
    EXPECT_EQ(tc.out(), "#THE LUA LIMIT MUST BE A NUMBER OF INSTRUCTIONS, 1000 OR MORE.\n\r");
    // The refused value of 10, below the minimum of 1000, must leave the old limit in force.
    EXPECT_EQ(state().instruction_limit, 200000000);
}

TEST_F(LuaFixture, AMemoryBombIsRefusedAndTheMemoryComesBack) {
    state().memory_limit = std::size_t{16} << 20;
    const std::size_t before = state().memory_used;
    struct Case {
        const char* code;
    };
    // The three cases reach the 16 MiB limit in different ways: many small blocks, one request for
    // 1 GiB, and a string that doubles. The last is refused at the latest when 8 MiB are held and
    // a result of 16 MiB is asked for.
    const Case cases[] = {
        {"local t = {} for i = 1, 1e9 do t[i] = string.rep('x', 100) .. i end"},
        {"local s = string.rep('x', 1 << 30)"},
        {"local s = 'x' while true do s = s .. s end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        tc.out();
        lua(c.code);
        const std::string out = tc.out();
        EXPECT_EQ(count_lines(out, "#LUA ERROR"), 1) << out;
        EXPECT_NE(out.find("not enough memory (the memory limit of Lua is reached)"),
                  std::string::npos)
            << out;
        // What the failed chunk had built must be freed by now, to within 1 MiB of the start.
        // Otherwise the next case would begin with part of the limit already used.
        EXPECT_LT(state().memory_used, before + (std::size_t{1} << 20));
    }
    expect_state_works(*this);
}

// A line's object is made before its function runs, past the limit if need be; what the function
// then makes is refused as a Lua error, and the lines go on to the screen.
TEST_F(LuaFixture, LinesArrivingAtTheMemoryLimitGiveLuaErrorsAndAreShown) {
    state().memory_limit = std::size_t{4} << 20;
    lua("kept = {} quorle.action('^hit', function(l) "
        "kept[#kept + 1] = l.text .. string.rep('x', 4096) .. #kept end)");
    // The global filler keeps its strings reachable, so the collector cannot make room once pcall
    // has caught the memory error. The number at the end of each string makes it a new one.
    lua("filler = {} pcall(function() while true do "
        "filler[#filler + 1] = string.rep('y', 4096) .. #filler end end)");
    tc.out();
    deliver("hit 1\r\nhit 2\r\n");
    const std::string out = tc.out();
    // One error is enough, because the space left after the filling may still hold the string made
    // for one of the two lines.
    EXPECT_GE(count_lines(out, "#LUA ERROR IN ACTION"), 1) << out;
    EXPECT_NE(out.find("hit 1\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("hit 2\r\n"), std::string::npos) << out;
    lua("filler = nil kept = nil collectgarbage()");
    EXPECT_LT(state().memory_used, std::size_t{1} << 20);
    expect_state_works(*this);
}

TEST_F(LuaFixture, RecursionBetweenAnAliasAndLuaStopsAtTheNestingBound) {
    struct Case {
        const char* setup;
        const char* typed;
    };
    // Each level calls itself twice. If the refusal ended only the deepest call, every level above
    // would go on to its second call and the messages would multiply, so the single message
    // expected below shows that the whole chain is given up.
    const Case cases[] = {
        // A Lua alias that runs itself.
        {"#lua {quorle.alias('^again', function() quorle.run('again'); quorle.run('again') end)}",
         "again"},
        // An #alias whose commands call Lua, which calls the alias.
        {"#alias {ping} {#lua {quorle.run('ping'); quorle.run('ping')}}", "ping"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setup);
        tc.type(c.setup);
        tc.out();
        tc.type(c.typed);
        const std::string out = tc.out();
        EXPECT_EQ(out, "#NESTING TOO DEEP - COMMAND IGNORED.\n\r");
        // Both counters must be back at zero, or later commands would start with part of the
        // nesting bound used up.
        EXPECT_EQ(state().depth, 0);
        EXPECT_EQ(tc.client.interp.nesting_depth, 0);
    }
    expect_state_works(*this);
}

TEST_F(LuaFixture, TheKeyboardAndTheProcessAreOutOfReach) {
    const char* gone[] = {"io.read",  "io.write", "io.stdin",   "io.stdout",     "io.input",
                          "io.popen", "os.exit",  "os.execute", "debug.sethook", "debug.debug"};
    std::string expected;
    for (const char* name : gone) {
        // Indexing works only while the io, os and debug tables themselves still exist, so this
        // checks that single entries are gone and not the whole libraries.
        lua(std::string("quorle.send('") + name + " ' .. type(" + name + "))");
        expected += std::string(name) + " nil\r\n";
    }
    EXPECT_EQ(wire(), expected);
    tc.out();
    // Without a file name io.lines would read standard input, which is the keyboard, so that form
    // has to be refused.
    lua("for l in io.lines() do end");
    EXPECT_NE(tc.out().find("io.lines needs a file name"), std::string::npos);
}

}  // namespace
}  // namespace quorle
