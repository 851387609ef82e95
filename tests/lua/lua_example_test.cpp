// The shipped example script does what its comments say.
#include <gtest/gtest.h>

#include <string>

#include "lua/lua_fixture.h"

namespace quorle {
namespace {

using test::LuaFixture;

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
    advance_ms(5000);
    EXPECT_EQ(wire(), "buy potion\r\nput potion in bag\r\nbuy potion\r\n");
    EXPECT_NE(tc.out().find("No answer from the shop."), std::string::npos);
}

}  // namespace
}  // namespace quorle
