// Game data from a loopback game read by Lua: values as Lua values, handlers, and sending GMCP.
#include <gtest/gtest.h>

#include <string>

#include "lua/lua_fixture.h"

namespace quorle {
namespace {

using test::LuaFixture;

// Plays a game that offers GMCP over telnet and checks the traffic in both directions. Incoming
// packages are framed by gmcp() and delivered through the pipeline, where scripts read them as Lua
// values or get them in handlers; outgoing ones are compared byte for byte in the same frame. The
// offer must be answered before a test begins, and the length of that answer is kept so that it
// can be cut from later results. The last test uses the plain fixture, in which GMCP was never
// offered.
const std::string WILL_GMCP = "\xff\xfb\xc9";

std::string gmcp(const std::string& text) {
    return "\xff\xfa\xc9" + text + "\xff\xf0";
}

struct LuaGmcp : LuaFixture {
    void SetUp() override {
        deliver(WILL_GMCP);
        ASSERT_TRUE(server.wait_for_text("Core.Supports.Set"));
        // What the greeting sent is not what the tests look at.
        tc.type("\\\\greeted");
        // The marker is typed after the greeting, so once it arrives the greeting is complete and
        // its size can be measured.
        ASSERT_TRUE(server.wait_for_text("greeted\r\n"));
        greeting = server.received().size();
    }
    // Meant for one call in a test: wire() cuts off only its newest end marker, so a second result
    // would still contain the first one.
    std::string sent_after_greeting() { return wire().substr(greeting); }
    std::size_t greeting = 0;
};

TEST_F(LuaGmcp, ValuesReadAsLuaValues) {
    deliver(gmcp("Char.Vitals {\"hp\":42,\"name\":\"Bob\",\"ok\":true,\"list\":[1,2.5]}") +
            gmcp("Room.Info {\"exits\":{\"n\":1}}"));
    // table.concat accepts only strings and numbers, hence the tostring around the boolean and the
    // nils. JSON arrays count from 1 in Lua, so list[2] is 2.5, and absent names give nil without
    // an error.
    lua("local v = quorle.gmcp('Char.Vitals') "
        "quorle.send(table.concat({gmcp.Char.Vitals.hp, gmcp.Char.Vitals.name, "
        "tostring(gmcp.Char.Vitals.ok), v.list[2], math.type(v.hp), gmcp.Room.Info.exits.n, "
        "tostring(gmcp.Char.Missing), tostring(gmcp.Nothing), tostring(quorle.gmcp('No.Such'))}, "
        "' '))");
    EXPECT_EQ(sent_after_greeting(), "42 Bob true 2.5 integer 1 nil nil nil\r\n");
}

TEST_F(LuaGmcp, HandlersFireByPackagePrefixAndCanBeRemoved) {
    lua("seen = {} quorle.on_gmcp('char', function(p, v) seen[#seen + 1] = p .. '=' .. "
        "tostring(v.hp) end) "
        "room = quorle.on_gmcp('Room.Info', function(p, v) seen[#seen + 1] = p end)");
    // The prefix 'char' ignores case and has to end at a dot or at the end of the name. It takes
    // Char.Vitals and Char, while Charm.X leaves no trace in seen.
    deliver(gmcp("Char.Vitals {\"hp\":5}") + gmcp("Charm.X {}") + gmcp("Room.Info {}"));
    lua("quorle.remove(room)");
    deliver(gmcp("Room.Info {}") + gmcp("Char {\"hp\":6}"));
    lua("quorle.send(table.concat(seen, ' '))");
    EXPECT_EQ(sent_after_greeting(), "Char.Vitals=5 Room.Info Char=6\r\n");
}

TEST_F(LuaGmcp, SendingTablesAndJsonText) {
    // A table is encoded without spaces, whereas a string counts as finished JSON and is passed on
    // as it is, so the space in {"a": 1} survives.
    lua("quorle.send_gmcp('Core.Ping') "
        "quorle.send_gmcp('Char.Skills.Get', {group = 'fire', list = {1, 'two'}}) "
        "quorle.send_gmcp('Raw', '{\"a\": 1}')");
    EXPECT_EQ(sent_after_greeting(),
              gmcp("Core.Ping") +
                  gmcp("Char.Skills.Get {\"group\":\"fire\",\"list\":[1,\"two\"]}") +
                  gmcp("Raw {\"a\": 1}"));
    tc.out();
    lua("quorle.send_gmcp('Bad', {f = print})");
    EXPECT_NE(tc.out().find("that value cannot be sent as JSON"), std::string::npos);
}

TEST_F(LuaFixture, SendingGmcpWithoutItIsAnError) {
    tc.out();
    lua("quorle.send_gmcp('Core.Ping')");
    EXPECT_NE(tc.out().find("GMCP is not on for session 'mud'"), std::string::npos);
}

}  // namespace
}  // namespace quorle
