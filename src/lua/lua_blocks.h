// Small blocks for the Lua state. What a flood makes per line (a line object, a table of
// captures, short strings) is small and dies young; a free list per size takes and gives those
// blocks back far quicker than the C library does. Blocks are kept for reuse until the state
// closes.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace quorle {

class LuaBlocks {
  public:
    // Blocks up to this size come from the lists; larger ones from the C library.
    static constexpr std::size_t LARGEST = 256;

    LuaBlocks() = default;
    ~LuaBlocks();
    LuaBlocks(const LuaBlocks&) = delete;
    LuaBlocks& operator=(const LuaBlocks&) = delete;

    // A block of 1 to LARGEST bytes, aligned as malloc aligns; null when memory ran out.
    void* take(std::size_t size);
    // Gives back a block that take() gave for this size.
    void give(void* block, std::size_t size);
    // Frees a block of the C library when the state closes: Lua uses it as a small one from now
    // on (a shrink that found no small block), and gives it back as one.
    void keep(void* block) { chunks_.push_back(block); }
    // Sizes whose blocks come from the same list.
    static bool same_list(std::size_t a, std::size_t b) { return list_of(a) == list_of(b); }

  private:
    static constexpr std::size_t GRAIN = 16;
    static constexpr std::size_t CHUNK = std::size_t{64} << 10;
    struct Free {
        Free* next;
    };
    static std::size_t list_of(std::size_t size) { return (size - 1) / GRAIN; }

    std::array<Free*, LARGEST / GRAIN> free_{};
    std::vector<void*> chunks_;
    char* spare_ = nullptr;
    std::size_t spare_size_ = 0;
};

}  // namespace quorle
