#include "core/huge_page_arena.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/huge_page_allocator.h"

namespace lumora {

namespace {

// Blocks grow with what the arena holds, from a small one on the heap (a scene with few arrays
// should not pay for zeroing a huge page) up to two huge pages: few blocks for many arrays, little
// room left unused at the end of each.
constexpr std::size_t kFirstBlockSize = std::size_t(1) << 16;
constexpr std::size_t kLargestBlockSize = 2 * kHugePageSize;

// Blocks of a huge page or more are mapped for huge pages, smaller ones come from the heap.
HugePageAllocator<std::byte> block_allocator;

}  // namespace

HugePageArena::HugePageArena(HugePageArena&& other) noexcept
    : blocks_(std::move(other.blocks_)), held_(other.held_) {
    other.blocks_.clear();
    other.held_ = 0;
}

HugePageArena& HugePageArena::operator=(HugePageArena&& other) noexcept {
    if (this != &other) {
        release();
        blocks_ = std::move(other.blocks_);
        held_ = other.held_;
        other.blocks_.clear();
        other.held_ = 0;
    }
    return *this;
}

HugePageArena::~HugePageArena() { release(); }

void* HugePageArena::allocate(std::size_t bytes, std::size_t alignment) {
    const auto fit = [&](Block& block) -> void* {
        const auto start = reinterpret_cast<std::uintptr_t>(block.data);
        const std::size_t at = ((start + block.used + alignment - 1) & ~(std::uintptr_t(alignment) - 1)) - start;
        if (at > block.size || block.size - at < bytes) {
            return nullptr;
        }
        block.used = at + bytes;
        return block.data + at;
    };
    // The first block with room, so that smaller arrays fill what larger ones left at the end of
    // a block.
    for (Block& block : blocks_) {
        if (void* room = fit(block)) {
            return room;
        }
    }
    // Room for the array at any alignment; a block of a huge page or more in whole huge pages.
    std::size_t size = std::max({kFirstBlockSize, std::min(held_, kLargestBlockSize), bytes + alignment});
    if (size >= kHugePageSize) {
        size = round_up_to_huge_pages(size);
    }
    blocks_.reserve(blocks_.size() + 1);
    blocks_.push_back(Block{block_allocator.allocate(size), size, 0});
    held_ += size;
    return fit(blocks_.back());
}

void HugePageArena::give_back_spare_room() {
    for (Block& block : blocks_) {
        if (block.size < kHugePageSize) {
            continue;
        }
        const std::size_t kept = std::max(kHugePageSize, round_up_to_huge_pages(block.used));
        if (kept < block.size) {
            shrink_huge_page_block(block.data, block.size, kept);
            held_ -= block.size - kept;
            block.size = kept;
        }
    }
}

void HugePageArena::release() {
    for (const Block& block : blocks_) {
        block_allocator.deallocate(block.data, block.size);
    }
    blocks_.clear();
    held_ = 0;
}

}  // namespace lumora
