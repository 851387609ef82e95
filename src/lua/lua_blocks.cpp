/*
 * Serves requests from the free list of their size, then from the unused tail of the newest chunk,
 * and calls malloc only when both fall short.
 */
#include "lua/lua_blocks.h"

#include <cstdlib>
#include <new>

namespace quorle {

LuaBlocks::~LuaBlocks() {
    for (void* chunk : chunks_)
        std::free(chunk);
}

void* LuaBlocks::take(std::size_t size) {
    const std::size_t list = list_of(size);
    if (Free* block = free_[list]) {
        free_[list] = block->next;
        return block;
    }
    // Rounds up to the largest size of the list: 17 to 32 bytes are list 1 and get 32, so a
    // returned block fits whatever that list is asked for next.
    const std::size_t rounded = (list + 1) * GRAIN;
    if (spare_size_ < rounded) {
        // What is left of the last chunk goes to its list, whatever its size.
        if (spare_size_ >= GRAIN) give(spare_, spare_size_ / GRAIN * GRAIN);
        void* chunk = std::malloc(CHUNK);
        if (!chunk) return nullptr;
        chunks_.push_back(chunk);
        spare_ = static_cast<char*>(chunk);
        spare_size_ = CHUNK;
    }
    void* block = spare_;
    spare_ += rounded;
    spare_size_ -= rounded;
    return block;
}

void LuaBlocks::give(void* block, std::size_t size) {
    Free*& head = free_[list_of(size)];
    head = new (block) Free{head};
}

}  // namespace quorle
