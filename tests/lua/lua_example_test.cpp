// The shipped example script does what its comments say.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <lua.hpp>
#include <string>
#include <vector>

#include "lua/lua_fixture.h"

namespace quorle {
namespace {

using test::LuaFixture;

// Loads the shipped example script before each of its tests, then plays the game's side and
// compares the screen and the text sent back. SetUp reads the output once after loading, so what
// the load printed stays out of later comparisons. The last test does without the example: it
// walks the live quorle table and looks each key up in the annotation text.
struct LuaExample : LuaFixture {
    void SetUp() override {
        tc.type(std::string("#luafile {") + QUORLE_SOURCE_DIR + "/examples/init.lua.example}");
        tc.out();
    }
};

TEST_F(LuaExample, GagsAuctionsAndColoursTheHpGauge) {
    deliver("[Auction] a sword\r\nHP 10/50 >\r\nHP 45/50 >\r\n");
    EXPECT_EQ(tc.out(), "HP \x1b[;31;1m10\x1b[m/50 >\r\nHP \x1b[;32m45\x1b[m/50 >\r\n");
    tc.type("#lua {quorle.send(quorle.vars.hp)}");
    EXPECT_EQ(wire(), "45\r\n");
}

TEST_F(LuaExample, RestockWaitsForTheShopkeeper) {
    tc.type("restock");
    ASSERT_TRUE(server.wait_for_text("buy potion\r\n"));
    deliver("The shopkeeper gives you a potion.\r\n");
    advance_ms(1000);
    tc.type("restock");
    // Only the first restock got its potion, so the bag command is sent once and the second wait
    // runs out within these 5000 ms.
    advance_ms(5000);
    EXPECT_EQ(wire(), "buy potion\r\nput potion in bag\r\nbuy potion\r\n");
    EXPECT_NE(tc.out().find("No answer from the shop."), std::string::npos);
}

}  // namespace
}  // namespace quorle

namespace quorle {
namespace {

// The annotation file is Lua, and describes every entry of the real table.
TEST_F(LuaFixture, TheAnnotationFileCoversTheWholeTable) {
    std::ifstream in(std::string(QUORLE_SOURCE_DIR) + "/doc/quorle-api.lua");
    ASSERT_TRUE(in.good());
    const std::string meta((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    lua_State* L = state().L;
    ASSERT_EQ(luaL_loadbuffer(L, meta.data(), meta.size(), "=meta"), LUA_OK);
    lua_pop(L, 1);
    std::vector<std::string> names;
    lua_getglobal(L, "quorle");
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        // Only the value is popped, because lua_next needs the key on top to go on. The keys must
        // be strings: lua_tostring would convert a number key in place and upset the walk.
        lua_pop(L, 1);
        names.emplace_back(lua_tostring(L, -1));
    }
    lua_pop(L, 1);
    EXPECT_GE(names.size(), 16u);
    for (const std::string& name : names) {
        // The character after the name keeps send from being matched by the entry of send_gmcp.
        const bool described = meta.find("function quorle." + name + "(") != std::string::npos ||
                               meta.find("quorle." + name + " = ") != std::string::npos;
        EXPECT_TRUE(described) << name;
    }
}

}  // namespace
}  // namespace quorle
