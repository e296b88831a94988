#include "core/huge_page_arena.h"

#include <algorithm>
#include <utility>

#include "core/huge_page_allocator.h"

namespace lumora {

namespace {

// Two huge pages: few blocks for many small arrays, little room left unused at the end of each.
constexpr std::size_t kBlockSize = 2 * kHugePageSize;

}  // namespace

HugePageArena::HugePageArena(HugePageArena&& other) noexcept : blocks_(std::move(other.blocks_)) {
    other.blocks_.clear();
}

HugePageArena& HugePageArena::operator=(HugePageArena&& other) noexcept {
    if (this != &other) {
        release();
        blocks_ = std::move(other.blocks_);
        other.blocks_.clear();
    }
    return *this;
}

HugePageArena::~HugePageArena() { release(); }

void* HugePageArena::allocate(std::size_t bytes, std::size_t alignment) {
    // The first block with room, so that smaller arrays fill what larger ones left at the end of
    // a block.
    for (Block& block : blocks_) {
        const std::size_t at = (block.used + alignment - 1) & ~(alignment - 1);
        if (at <= block.size && block.size - at >= bytes) {
            block.used = at + bytes;
            return block.data + at;
        }
    }
    // A new block, on a huge-page boundary (so aligned): in whole huge pages for an array larger
    // than a block.
    const std::size_t size = std::max(kBlockSize, round_up_to_huge_pages(bytes));
    blocks_.reserve(blocks_.size() + 1);
    auto* data = static_cast<std::byte*>(map_huge_page_block(size));
    blocks_.push_back(Block{data, size, bytes});
    return data;
}

void HugePageArena::give_back_spare_room() {
    for (Block& block : blocks_) {
        const std::size_t kept = std::max(kHugePageSize, round_up_to_huge_pages(block.used));
        if (kept < block.size) {
            shrink_huge_page_block(block.data, block.size, kept);
            block.size = kept;
        }
    }
}

void HugePageArena::take_blocks(HugePageArena& other) {
    if (this == &other) {
        return;
    }
    blocks_.insert(blocks_.end(), other.blocks_.begin(), other.blocks_.end());
    other.blocks_.clear();
}

void HugePageArena::release() {
    for (const Block& block : blocks_) {
        unmap_huge_page_block(block.data, block.size);
    }
    blocks_.clear();
}

}  // namespace lumora
