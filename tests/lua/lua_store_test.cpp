// quorle.store: saved as a file, read back by the next client, and never left half written.
#include "lua/lua_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lua/lua_fixture.h"
#include "support/scratch_dir.h"

namespace quorle {
namespace {

struct LuaStore : ::testing::Test {
    test::ScratchDir dir{"lua-store"};
    std::string path = (dir.path() / "quorle" / "store.json").string();
    // A client of its own (as after a restart), with the data folder in the scratch folder.
    std::unique_ptr<test::LuaRig> start() {
        auto rig = std::make_unique<test::LuaRig>();
        rig->tc.client.environment.set("XDG_DATA_HOME", dir.path().string());
        return rig;
    }
    static std::string read(const std::string& file) {
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

TEST_F(LuaStore, SavedAndReadBackAfterARestart) {
    {
        auto first = start();
        first->lua(
            "quorle.store.kills = 3; quorle.store.seen = {'orc', 'elf'}; "
            "quorle.store.hp = {max = 50}; assert(quorle.save_store())");
    }
    auto second = start();
    second->lua(
        "local s = quorle.store "
        "quorle.send(s.kills .. ' ' .. s.seen[2] .. ' ' .. s.hp.max .. ' ' .. "
        "math.type(s.kills))");
    EXPECT_EQ(second->wire(), "3 elf 50 integer\r\n");
}

TEST_F(LuaStore, AWriteCutShortLeavesTheOldFileWhole) {
    {
        auto first = start();
        first->lua("quorle.store.n = 1; assert(quorle.save_store())");
    }
    const std::string saved = read(path);
    // A client killed while writing leaves its new file beside the old one, never in its place.
    std::ofstream(path + ".new") << "{\"n\": 2, \"cut";
    {
        auto second = start();
        second->lua("quorle.send(tostring(quorle.store.n))");
        EXPECT_EQ(second->wire(), "1\r\n");
        second->lua("quorle.store.n = 2; assert(quorle.save_store())");
    }
    EXPECT_NE(read(path), saved);
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
    auto third = start();
    third->lua("quorle.send(tostring(quorle.store.n))");
    EXPECT_EQ(third->wire(), "2\r\n");
}

TEST_F(LuaStore, WhatJsonCannotHoldIsNotSavedAndSaysSo) {
    auto rig = start();
    rig->lua("quorle.store.n = 1; quorle.save_store(); quorle.store.f = print");
    rig->tc.out();
    rig->lua("quorle.send(tostring(quorle.save_store()))");
    EXPECT_EQ(rig->tc.out().rfind("#LUA STORE NOT SAVED IN " + path, 0), 0u);
    EXPECT_EQ(rig->wire(), "false\r\n");
    EXPECT_EQ(read(path), "{\n\t\"n\": 1\n}\n");
}

}  // namespace
}  // namespace quorle
