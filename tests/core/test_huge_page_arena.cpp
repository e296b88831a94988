#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/huge_page_allocator.h"
#include "core/huge_page_arena.h"

namespace lumora {
namespace {

std::ptrdiff_t mapped_bytes = 0;

void observe(std::ptrdiff_t bytes) { mapped_bytes += bytes; }

bool all_zero(const void* room, std::size_t bytes) {
    const auto* p = static_cast<const std::byte*>(room);
    return std::all_of(p, p + bytes, [](std::byte b) { return b == std::byte{0}; });
}

// Arrays keep their contents, alignment and zeroed room however they are carved out; spare room
// and, at the end, every block go back.
TEST(HugePageArenaTest, CarvesAlignedRoomAndGivesItBack) {
    mapped_bytes = 0;
    set_huge_page_observer(observe);
    {
        HugePageArena arena;
        // Small arrays share a block; each is aligned as asked and zero-filled.
        auto* a = static_cast<std::byte*>(arena.allocate(100, 32));
        auto* b = static_cast<std::byte*>(arena.allocate(100, 32));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % kHugePageSize, 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 32, 0u);
        EXPECT_EQ(b - a, 128);
        EXPECT_TRUE(all_zero(b, 100));
        const std::ptrdiff_t one_block = mapped_bytes;
        EXPECT_GE(one_block, static_cast<std::ptrdiff_t>(kHugePageSize));
        std::memset(a, 0xAB, 100);

        // An array larger than a block gets one of its own, in whole huge pages; smaller ones
        // still go where there is room.
        const std::size_t large = 3 * kHugePageSize + 5;
        auto* c = static_cast<std::byte*>(arena.allocate(large, 64));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c) % kHugePageSize, 0u);
        EXPECT_EQ(mapped_bytes - one_block, static_cast<std::ptrdiff_t>(4 * kHugePageSize));
        c[large - 1] = std::byte{7};
        auto* d = static_cast<std::byte*>(arena.allocate(64, 64));
        EXPECT_EQ(d - a, 256);

        // Another arena's arrays move over with its blocks and stay where they are.
        HugePageArena other;
        auto* e = static_cast<std::byte*>(other.allocate(kHugePageSize / 2, 16));
        e[0] = std::byte{9};
        arena.take_blocks(other);
        EXPECT_EQ(e[0], std::byte{9});
        HugePageArena moved = std::move(arena);

        // Untouched huge pages at the ends of the blocks go back; what was allocated stays.
        moved.give_back_spare_room();
        EXPECT_EQ(mapped_bytes, static_cast<std::ptrdiff_t>(kHugePageSize + 4 * kHugePageSize + kHugePageSize));
        EXPECT_EQ(a[99], std::byte{0xAB});
        EXPECT_EQ(c[large - 1], std::byte{7});
        EXPECT_EQ(e[0], std::byte{9});
    }
    EXPECT_EQ(mapped_bytes, 0);
    set_huge_page_observer(nullptr);
}

}  // namespace
}  // namespace lumora
