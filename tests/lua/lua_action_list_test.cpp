// Lua actions in a list long enough for the literal prefilter: what fires, in which order and
// with which captures, must be what a walk over every pattern gives, with the prefilter on and
// off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lua/lua_fixture.h"

namespace quorle {
namespace {

using test::LuaRig;

// Twenty actions that match none of the lines below, so that the list is a long one.
constexpr char PADDING[] =
    "for i = 1, 20 do quorle.action('zq' .. i .. 'x %1', function() quorle.send('pad') end) end";

// The padding sends "pad" when it fires, and wire is compared with all that the game received, so
// a padding action that fired by mistake fails a case just as a missing or misplaced command does.
struct ListCase {
    const char* name;
    std::vector<std::string> chunks;  // Lua, run after the padding
    const char* server_text;
    const char* wire;
};

TEST(LuaActionList, FiresAsAWalkOverEveryPatternWould) {
    // Two cases change what later patterns must be held against while the walk is under way. "a
    // dog" becomes "a cat" at priority 1, so the cat action at 2 fires and the dog action at 3
    // does not. "go Bob" sets who from Ann to Bob at priority 1, so $who matches at 2. Candidates
    // picked once, from the first text and the first values, would get both wrong. An action
    // without a priority counts as 5, which puts "5 orc" between 3 and 7.
    const ListCase cases[] = {
        {"only the matching pattern fires",
         {"quorle.action('tells you %1', function(l) quorle.send('got ' .. l.captures[1]) end)"},
         "Bob tells you hi\r\n",
         "got hi\r\n"},
        {"several fire by priority",
         {"quorle.action('orc', function() quorle.send('7') end, {priority = 7})",
          "quorle.action('orc', function() quorle.send('3') end, {priority = 3})",
          "quorle.action('an %1', function(l) quorle.send('5 ' .. l.captures[1]) end)"},
         "an orc\r\n",
         "3\r\n5 orc\r\n7\r\n"},
        {"a replaced line is matched as it is now",
         {"quorle.action('dog', function(l) l:replace('a cat') end, {priority = 1})",
          "quorle.action('cat', function(l) quorle.send('cat seen') end, {priority = 2})",
          "quorle.action('dog', function(l) quorle.send('dog seen') end, {priority = 3})"},
         "a dog\r\n",
         "cat seen\r\n"},
        {"a pattern with a variable",
         {"quorle.vars.who = 'Ann'",
          "quorle.action('$who waves', function() quorle.send('wave') end)"},
         "Ann waves\r\n",
         "wave\r\n"},
        {"a variable an earlier function set",
         {"quorle.run('#variable {who} {Ann}')",
          "quorle.action('^go', function() quorle.run('#variable {who} {Bob}') end, "
          "{priority = 1})",
          "quorle.action('$who', function() quorle.send('bob seen') end, {priority = 2})"},
         "go Bob\r\n",
         "bob seen\r\n"},
        {"a regex and a pattern without literals are tried on every line",
         {"quorle.action('^\\\\d+$', function(l) quorle.send('num ' .. l.captures[0]) end, "
          "{regex = true})",
          "quorle.action('%1', function(l) quorle.send('any ' .. l.captures[1]) end, "
          "{priority = 9})"},
         "42\r\n",
         "num 42\r\nany 42\r\n"},
        {"an empty line is seen by a regex",
         {"quorle.action('^$', function() quorle.send('empty') end, {regex = true})"},
         "\r\nx",
         "empty\r\n"},
        {"a literal split by colour codes is found in the text without them",
         {"quorle.action('tells you %1', function(l) quorle.send('got ' .. l.captures[1]) end)"},
         "Bob \x1b[1;33mtells\x1b[0m you hi\r\nplain line\r\n\x1b[31mno match\x1b[0m\r\n",
         "got hi\r\n"},
        {"a one-shot fires once among many",
         {"quorle.action('x', function() quorle.send('once') end, {once = true})"},
         "x\r\nx\r\n",
         "once\r\n"},
    };
    // Both passes are held against the same expected text, so the prefilter may save work but
    // never change a result.
    for (const bool prefilter : {true, false}) {
        for (const ListCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (prefilter ? "" : ", prefilter off"));
            // A new rig for each run: actions, variables and sent text of one case would otherwise
            // leak into the next.
            LuaRig rig;
            rig.tc.client.prefilter.on = prefilter;
            // The padding goes in first, so the list is already long when the actions of the case
            // join it.
            rig.lua(PADDING);
            for (const std::string& chunk : c.chunks)
                rig.lua(chunk);
            rig.deliver(c.server_text);
            EXPECT_EQ(rig.wire(), c.wire);
        }
    }
}

}  // namespace
}  // namespace quorle
