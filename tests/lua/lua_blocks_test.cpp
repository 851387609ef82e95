// The Lua state's small blocks: aligned, distinct and reused, and a state whose values grow and
// shrink across the small size keeps them whole.
#include "lua/lua_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "lua/lua_fixture.h"

namespace quorle {
namespace {

using test::LuaFixture;

TEST(LuaBlocks, BlocksAreAlignedDistinctAndReused) {
    LuaBlocks blocks;
    std::vector<std::pair<void*, std::size_t>> taken;
    // More than a chunk's worth, every size.
    for (int round = 0; round < 4; ++round) {
        for (std::size_t size = 1; size <= LuaBlocks::LARGEST; ++size) {
            void* block = blocks.take(size);
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u);
            std::memset(block, static_cast<int>(size), size);
            taken.emplace_back(block, size);
        }
    }
    std::set<void*> distinct;
    for (const auto& [block, size] : taken) {
        distinct.insert(block);
        const auto* bytes = static_cast<const unsigned char*>(block);
        for (std::size_t i = 0; i < size; ++i)
            ASSERT_EQ(bytes[i], static_cast<unsigned char>(size));
    }
    EXPECT_EQ(distinct.size(), taken.size());
    // A block given back is the next one of its list.
    blocks.give(taken[40].first, taken[40].second);
    EXPECT_EQ(blocks.take(33), taken[40].first);  // sizes 33 to 48 share a list
}

TEST_F(LuaFixture, ValuesThatGrowAndShrinkAcrossTheSmallSizeStayWhole) {
    tc.out();
    lua("local t = {} for i = 1, 300 do t[i] = i end "
        "for i = 300, 1, -1 do assert(t[i] == i) t[i] = nil end "
        "local s = '' for i = 1, 600 do s = s .. string.char(65 + i % 26) end "
        "for i = 1, 600 do assert(s:byte(i) == 65 + i % 26) end "
        "collectgarbage() local u = {} for i = 1, 40 do u['k' .. i] = string.rep('x', i * 10) end "
        "for i = 1, 40 do assert(#u['k' .. i] == i * 10) end quorle.send('whole')");
    EXPECT_EQ(tc.out(), "");
    EXPECT_EQ(wire(), "whole\r\n");
}

}  // namespace
}  // namespace quorle
