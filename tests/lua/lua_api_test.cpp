// The quorle table seen from outside: each call against what the screen shows and what the game
// receives, with server lines through the real pipeline.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/bindings.h"
#include "lua/lua_fixture.h"

namespace quorle {
namespace {

using test::LuaFixture;
using test::LuaRig;

// One row of the table below. The screen is compared only from the delivery on, but the wire from
// the very start, so a command that the setup sends by accident shows up too.
struct ApiCase {
    const char* name;
    std::vector<std::string> setup;  // typed lines
    const char* server_text;         // delivered after the setup ("" for none)
    std::vector<std::string> typed;  // typed after the delivery
    const char* screen;              // shown from the delivery on
    const char* wire;                // the game received, in all
};

TEST(LuaApi, CallsAgainstTheirEffects) {
    // Some results need a word. Captures run from 0 to 9, but Lua's length operator counts from 1,
    // hence "9 10". Colour positions count visible characters from 1, both ends included: 3 to 8
    // in "a dragon lands" is "dragon", and 4 to 5 in "HP 35 ok" is "35", though the first call has
    // already put codes into the line. At equal priority #action goes before Lua: the Lua actions
    // are added as 6, 5, 4 and the order is lua 4, action, lua 5, lua 6.
    const ApiCase cases[] = {
        {"send goes out as typed",
         {},
         "",
         {"#lua {quorle.send('say a;b $x %1')}"},
         "",
         "say a;b $x %1\r\n"},
        {"send takes no alias",
         {"#alias {k} {kill}"},
         "",
         {"#lua {quorle.send('k')}"},
         "",
         "k\r\n"},
        {"run goes through the parser",
         {"#lua {quorle.run('#alias {k} {kill %1}')}"},
         "",
         {"#lua {quorle.run('k orc;smile')}"},
         "",
         "kill orc\r\nsmile\r\n"},
        {"echo with colours",
         {},
         "",
         {"#lua {quorle.echo('<red>hot</> <<cold> <nope>')}"},
         "\x1b[;31mhot\x1b[m <cold> <nope>\n\r",
         ""},
        {"print shows on the screen", {}, "", {"#lua {print('a', 1, nil)}"}, "a\t1\tnil\n\r", ""},
        {"action captures",
         {"#lua {quorle.action('%1 tells you %2', function(l) "
          "quorle.send(l.captures[1] .. '/' .. l.captures[2] .. '/' .. l.session) end)}"},
         "Bob tells you hi there\r\n",
         {},
         "Bob tells you hi there\r\n",
         "Bob/hi there/mud\r\n"},
        {"captures hold 0 to 9, unset ones empty",
         {"#lua {quorle.action('%1 x', function(l) local n = 0 "
          "for _ in pairs(l.captures) do n = n + 1 end "
          "quorle.send(#l.captures .. ' ' .. n .. ' [' .. l.captures[5] .. ']') end)}"},
         "a x\r\n",
         {},
         "a x\r\n",
         "9 10 []\r\n"},
        {"captures read as a table of ten, past 9 nothing",
         {"#lua {quorle.action('%1 y %2', function(l) local c = l.captures; c.mine = 'm' "
          "local n, seen = 0, '' for i, v in ipairs(c) do n = n + 1 end "
          "for k, v in pairs(c) do seen = seen .. tostring(k) .. '=' .. v .. ',' end "
          "quorle.send(n .. ' ' .. tostring(c[10]) .. ' ' .. tostring(c['1']) .. ' ' .. "
          "tostring(c[-1]) .. ' ' .. c[2.0] .. ' ' .. seen) end)}"},
         "a y b\r\n",
         {},
         "a y b\r\n",
         "9 nil nil nil b 0=,1=a,2=b,3=,4=,5=,6=,7=,8=,9=,mine=m,\r\n"},
        {"regex action captures",
         {"#lua {quorle.action('^(\\\\w+) arrives from the (\\\\w+)', function(l) "
          "quorle.send(l.captures[0] .. '|' .. l.captures[2]) end, {regex = true})}"},
         "Ann arrives from the north.\r\n",
         {},
         "Ann arrives from the north.\r\n",
         "Ann arrives from the north|north\r\n"},
        {"patterns see the line without colours",
         {"#lua {quorle.action('^HP %1 ', function(l) quorle.send(l.captures[1] .. l.text) "
          "end)}"},
         "\x1b[32mHP\x1b[0m 35 ok\r\n",
         {},
         "\x1b[32mHP\x1b[0m 35 ok\r\n",
         "35HP 35 ok\r\n"},
        {"gag",
         {"#lua {quorle.action('spam', function(l) l:gag() end)}"},
         "buy spam\r\nkeep\r\n",
         {},
         "keep\r\n",
         ""},
        {"replace",
         {"#lua {quorle.action('^You die', function(l) l:replace('You rest') end)}"},
         "You die.\r\n",
         {},
         "You rest\r\n",
         ""},
        {"colour a part",
         {"#lua {quorle.action('dragon', function(l) l:colour(3, 8, 'red') end)}"},
         "a dragon lands\r\n",
         {},
         "a \x1b[;31mdragon\x1b[m lands\r\n",
         ""},
        {"colour parts of a coloured line, one after another",
         {"#lua {quorle.action('^HP', function(l) l:colour(1, 1, 'red') l:colour(4, 5, 'red') "
          "end)}"},
         "\x1b[32mHP\x1b[0m 35 ok\r\n",
         {},
         "\x1b[32m\x1b[;31mH\x1b[mP\x1b[0m \x1b[;31m35\x1b[m ok\r\n",
         ""},
        {"removal by id",
         {"#lua {local id = quorle.action('x', function() quorle.send('fired') end) "
          "assert(quorle.remove(id)) assert(not quorle.remove(id))}"},
         "x\r\n",
         {},
         "x\r\n",
         ""},
        {"one-shot",
         {"#lua {quorle.action('x', function() quorle.send('once') end, {once = true})}"},
         "x\r\nx\r\n",
         {},
         "x\r\nx\r\n",
         "once\r\n"},
        {"session option",
         {"#lua {quorle.action('x', function() quorle.send('no') end, {session = 'other'})}"},
         "x\r\n",
         {},
         "x\r\n",
         ""},
        {"priority against #action",
         {"#action {x} {#lua {quorle.send('action')}} {5}",
          "#lua {for _, p in ipairs({'6', '5', '4'}) do "
          "quorle.action('x', function() quorle.send('lua ' .. p) end, {priority = p}) end}"},
         "x\r\n",
         {},
         "x\r\n",
         "lua 4\r\naction\r\nlua 5\r\nlua 6\r\n"},
        {"a substitute is seen by a Lua action",
         {"#substitute {foo} {bar}",
          "#lua {quorle.action('bar', function(l) quorle.send(l.text) end)}"},
         "foo\r\n",
         {},
         "bar\r\n",
         "bar\r\n"},
        {"a highlight sees what Lua replaced",
         {"#highlight {red} {cat}",
          "#lua {quorle.action('dog', function(l) l:replace('a cat') end)}"},
         "a dog\r\n",
         {},
         "a \x1b[;31mcat\x1b[m\r\n",
         ""},
        {"alias",
         {"#lua {quorle.alias('^hh %1', function(l) quorle.send('heal ' .. l.captures[1]) end)}"},
         "",
         {"hh bob", "other"},
         "",
         "heal bob\r\nother\r\n"},
        {"an #alias goes before a Lua alias",
         {"#alias {hh} {hug}", "#lua {quorle.alias('^hh', function() quorle.send('lua') end)}"},
         "",
         {"hh"},
         "",
         "hug\r\n"},
        {"a variable read by Lua",
         {"#variable {hp} {50}"},
         "",
         {"#lua {quorle.send(quorle.var('hp') .. quorle.vars.hp)}"},
         "",
         "5050\r\n"},
        {"a variable set by Lua",
         {"#lua {quorle.vars.mana = 7; quorle.var('sp', 'a;b')}"},
         "",
         {"cast $mana $sp",
          "#lua {quorle.vars.mana = nil; quorle.send(tostring(quorle.var('mana')))}"},
         "",
         "cast 7 a;b\r\nnil\r\n"},
        {"a capture reaches #lua as a string value",
         {"#action {%1 says %2} {#lua {quorle.send(%%2); pwned = pwned}}", "#lua {pwned = 'no'}"},
         "Eve says ') pwned = ('yes\r\n",
         {"#lua {quorle.send(pwned)}"},
         "Eve says ') pwned = ('yes\r\n",
         "') pwned = ('yes\r\nno\r\n"},
    };
    for (const ApiCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own client, Lua state and game, so globals such as pwned can't pass
        // from one to another.
        LuaRig rig;
        for (const std::string& line : c.setup)
            rig.tc.type(line);
        // Drops the confirmations of the setup, which are not part of the expected screen.
        rig.tc.out();
        // An empty text means no delivery at all, not an empty line, which would itself go through
        // the triggers.
        if (*c.server_text) rig.deliver(c.server_text);
        for (const std::string& line : c.typed)
            rig.tc.type(line);
        EXPECT_EQ(rig.tc.out(), c.screen);
        EXPECT_EQ(rig.wire(), c.wire);
    }
}

TEST_F(LuaFixture, TimersRunOnTheClientsClock) {
    // tick is a global because a later chunk needs the id to remove the timer.
    lua("quorle.after(0.5, function() quorle.send('later') end) "
        "tick = quorle.every(1, function() quorle.send('tick') end)");
    // The steps add up to 499, 500, 1000 and 2000 ms. Nothing is due at 499; "later" comes at 500
    // and "tick" at 1000 and 2000.
    advance_ms(499);
    advance_ms(1);
    advance_ms(500);
    advance_ms(1000);
    // Removed before the clock reaches 3000 ms, so the last step must not give a third tick.
    lua("quorle.remove(tick)");
    advance_ms(1000);
    EXPECT_EQ(wire(), "later\r\ntick\r\ntick\r\n");
}

TEST_F(LuaFixture, TheNetworkLoopWakesForALuaTimer) {
    lua("quorle.after(2, function() end)");
    // The wait comes back as the 2 seconds until the timer, not as the 10000 passed in; with a
    // longer wait the timer would fire late on a quiet connection.
    EXPECT_EQ(timer_wait_ms(tc.client, 10000), 2000);
}

TEST_F(LuaFixture, TasksWaitForTimeAndLines) {
    // This task runs up to its first wait at once, so a1 is sent before any time passes, and it
    // looks for a line only after the second has gone by.
    lua("quorle.task(function() quorle.send('a1'); quorle.wait(1); quorle.send('a2') "
        "local l = quorle.wait_for('^You see %1.'); quorle.send('a3 ' .. l.captures[1]) end)");
    // The value after the function becomes its argument, here who. The 2 is a limit in seconds,
    // after which wait_for returns nil.
    lua("quorle.task(function(who) local l = quorle.wait_for('never', 2) "
        "quorle.send(who .. ' ' .. tostring(l)) end, 'b')");
    // A line that passes before wait_for is called is not kept for it, so the capture below is "a
    // door" and not "a key".
    deliver("You see a key.\r\n");  // the first task sleeps still
    advance_ms(1000);
    deliver("You see a door.\r\n");
    // The clock is now at 2 seconds, the limit of the second task, which sends "b nil".
    advance_ms(1000);
    EXPECT_EQ(wire(), "a1\r\na2\r\na3 a door\r\nb nil\r\n");
    // Tasks that ran to their end must not stay in the table.
    EXPECT_TRUE(state().tasks.empty());
}

TEST_F(LuaFixture, WaitForSeesALineThatCameInPieces) {
    lua("quorle.task(function() local l = quorle.wait_for('^You have %1 gold') "
        "quorle.send('gold ' .. l.captures[1]) end)");
    // The pieces cut through "have" and "gold", so no single one holds the pattern; the match
    // needs the line put together again, and must come only once.
    deliver("You ha");
    deliver("ve 12 go");
    deliver("ld coins.\r\n");
    EXPECT_EQ(wire(), "gold 12\r\n");
}

TEST_F(LuaFixture, AWaitingTaskMayGagTheLineItWaitedFor) {
    // The task is resumed while the line is still on its way to the screen, which is why gag can
    // still hide it.
    lua("quorle.task(function() quorle.wait_for('secret'):gag() end)");
    tc.out();
    deliver("a secret\r\nplain\r\n");
    EXPECT_EQ(tc.out(), "plain\r\n");
}

TEST_F(LuaFixture, WaitOutsideATaskIsAnError) {
    tc.out();
    lua("quorle.wait(1)");
    // Finding the text at position 0 means that the output starts with it; the rest of the message
    // is left open.
    EXPECT_EQ(tc.out().rfind("#LUA ERROR: #lua:1: wait and wait_for work only inside", 0), 0u);
}

TEST_F(LuaFixture, ALineObjectKeptPastItsFunctionIsRefused) {
    lua("quorle.action('x', function(l) kept = l end)");
    deliver("x\r\n");
    tc.out();
    // Reading comes first on purpose: the "x" printed before the error shows that text still
    // worked and that it was gag that was refused.
    lua("print(kept.text); kept:gag()");
    const std::string out = tc.out();
    EXPECT_EQ(out.rfind("x\n\r#LUA ERROR: #lua:1: the line is gone", 0), 0u) << out;
}

TEST_F(LuaFixture, AKeptLineObjectStillReadsWhatItHeld) {
    lua("quorle.action('^HP %1 ', function(l) kept = l end)");
    deliver("\x1b[32mHP\x1b[0m 35 ok\r\n");
    // The fields are read in a later chunk, after the action has returned. raw keeps the colour
    // codes that text lacks, and neither holds the line end. Lua reads \27 as the decimal number
    // of the escape character, the same byte as \x1b.
    lua("quorle.send(kept.text .. '|' .. kept.captures[1] .. '|' .. kept.session .. '|' .. "
        "tostring(kept.raw == '\\27[32mHP\\27[0m 35 ok'))");
    EXPECT_EQ(wire(), "HP 35 ok|35|mud|true\r\n");
}

TEST_F(LuaFixture, BareLuaShowsMemoryAndDefinitions) {
    // Ids are given out from one count for all kinds, in the order of definition: the action is 1,
    // the alias 2 and the timer 3.
    lua("helper = 1; quorle.action('orc', function() end, {priority = 3, once = true}); "
        "quorle.alias('^k', function() end); quorle.every(2, function() end)");
    tc.out();
    tc.type("#lua");
    const std::string out = tc.out();
    EXPECT_EQ(out.rfind("#LUA: ", 0), 0u) << out;
    // The figure before this text changes with the memory in use, so only the fixed part is looked
    // for.
    EXPECT_NE(out.find("IN USE OF 256 MB, AT MOST 200000000 INSTRUCTIONS A RUN.\n"),
              std::string::npos);
    // Just the global defined above is listed, without the ones Lua and the client bring along.
    EXPECT_NE(out.find("#LUA GLOBALS: helper\n"), std::string::npos) << out;
    EXPECT_NE(out.find("#LUA ACTION 1 {orc} @ {3} ONCE\n"), std::string::npos) << out;
    EXPECT_NE(out.find("#LUA ALIAS 2 {^k} @ {5}\n"), std::string::npos) << out;
    EXPECT_NE(out.find("#LUA EVERY 3: NEXT IN 2 S\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace quorle

namespace quorle {
namespace {

TEST_F(LuaFixture, EventsOfSessionsAndTypedLines) {
    // The handlers write to a Lua table, which is sent in one piece at the end, so the order
    // across all the events can be compared. The typed handler returns true for "eaten" alone, and
    // that keeps the line from the game.
    lua("log = {} for _, e in ipairs({'connected', 'disconnected', 'switched'}) do "
        "quorle.on(e, function(s) log[#log + 1] = e .. ':' .. tostring(s) end) end "
        "quorle.on('typed', function(l, s, secret) log[#log + 1] = 'typed:' .. tostring(l) .. "
        "':' .. tostring(secret) return l == 'eaten' end)");
    tc.type("eaten");
    tc.type("kept");
    // Typing hidden (a password prompt): the handler hears of a secret line, without its text.
    deliver("Password: ");
    tc.type("hunter2");
    // Waits until both lines have arrived, which also shows that a secret line still goes to the
    // game although the handler gets nil for its text.
    EXPECT_TRUE(server.wait_for_text("kept\r\nhunter2\r\n"));
    test::LoopbackServer other;
    tc.type("#session {two} {" + other.address() + "}");
    // The session must be connected before it is closed, or its connected event could be missing
    // from the log.
    ASSERT_TRUE(other.wait_for_connections(1));
    // Closes "two", the active session. The log shows its disconnected event before the switch
    // back to "mud".
    tc.type("#zap");
    // The typed handler runs before the line does, so this line is itself the last entry of the
    // log it sends. The session is named so that the text goes to "mud" whichever session is
    // active.
    lua("quorle.send(table.concat(log, ' '), 'mud')");
    // The fixture made "mud" active behind the client's back: the first change of typing
    // echo tells the handlers of it.
    EXPECT_EQ(wire(),
              "kept\r\nhunter2\r\ntyped:eaten:false typed:kept:false typed:nil:true "
              "switched:mud typed:#session {two} {" +
                  other.address() +
                  "}:false switched:two connected:two typed:#zap:false disconnected:two "
                  "switched:mud typed:#lua {quorle.send(table.concat(log, ' '), "
                  "'mud')}:false\r\n");
}

}  // namespace
}  // namespace quorle

namespace quorle {
namespace {

TEST_F(LuaFixture, AKeyBoundToAFunctionRunsItThroughItsBinding) {
    lua("quorle.bind('F1', function() quorle.send('pressed') end)");
    // The binding is stored under the code of the key and holds command text, not the function:
    // the text looks the function up in quorle.keys by the name in small letters, so "F1" and "f1"
    // are one key.
    const auto& bindings = tc.client.editor.bindings;
    const auto found = bindings.find(key_code("f1"));
    ASSERT_NE(found, bindings.end());
    EXPECT_EQ(found->second, "#lua {quorle.keys['f1']()}");
    tc.type(found->second);
    tc.out();
    // The name is written into the command text, where a semicolon would start another command, so
    // only real key names are taken.
    lua("quorle.bind('f1;#end', print)");
    EXPECT_NE(tc.out().find("not a key name"), std::string::npos);
    // One "pressed" in all: the refused binding ran nothing.
    EXPECT_EQ(wire(), "pressed\r\n");
}

}  // namespace
}  // namespace quorle

namespace quorle {
namespace {

// A prompt is an event once the server marks it finished, by EOR (which it offered first, as
// games that mark prompts do) or by GA; a block that only ends without a line end is none.
TEST_F(LuaFixture, APromptTheServerFinishedIsAnEvent) {
    lua("log = {} quorle.on('prompt', function(text, s) "
        "log[#log + 1] = text .. '@' .. tostring(s) end)");
    // Telnet's IAC WILL EOR, the offer to mark the end of prompts.
    const std::string will_eor = "\xff\xfb\x19";
    // IAC EOR ends the first prompt. The event gives its text without colours but with the
    // trailing space.
    deliver(will_eor + "Welcome\r\n\x1b[1mHP:9>\x1b[0m \xff\xef");
    // The line end closes the old prompt line, and "ok" is an ordinary line; only "Name: ",
    // followed by IAC GA, is a second prompt.
    deliver("\r\nok\r\nName: \xff\xf9");
    deliver("no prompt here> ");
    lua("quorle.send(table.concat(log, '|'))");
    // The client's answer IAC DO EOR is on the wire before anything the script sends.
    const std::string do_eor = "\xff\xfd\x19";
    EXPECT_EQ(wire(), do_eor + "HP:9> @mud|Name: @mud\r\n");
}

}  // namespace
}  // namespace quorle
