#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/huge_page_allocator.h"
#include "core/huge_page_arena.h"
#include "support/mapped_bytes.h"

namespace lumora {
namespace {

// Arrays keep their contents and alignment however they are carved out: a small arena stays on the
// heap, a growing one takes blocks of huge pages, whose untouched ends go back, and every block goes
// with the arena.
TEST(HugePageArenaTest, CarvesAlignedRoomAndGivesItBack) {
    test::MappedBytes mapped;
    {
        HugePageArena arena;
        auto* a = static_cast<std::byte*>(arena.allocate(100, 32));
        auto* b = static_cast<std::byte*>(arena.allocate(100, 32));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 32, 0u);
        EXPECT_EQ(b - a, 128) << "small arrays share a block";
        EXPECT_EQ(mapped.now(), 0) << "a small arena takes no huge pages";
        std::memset(a, 0xAB, 100);

        // An array larger than a huge page gets a block of its own, in whole huge pages; smaller
        // ones still go where there is room.
        const std::size_t large = 4 * kHugePageSize - 64;
        auto* c = static_cast<std::byte*>(arena.allocate(large, 64));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c) % kHugePageSize, 0u);
        EXPECT_EQ(mapped.now(), static_cast<std::ptrdiff_t>(4 * kHugePageSize));
        c[large - 1] = std::byte{7};
        auto* d = static_cast<std::byte*>(arena.allocate(64, 64));
        EXPECT_GT(d, b);
        EXPECT_LT(d, a + 4096);

        // Once the arena holds this much, a new block is two huge pages, even for a small array.
        auto* e = static_cast<std::byte*>(arena.allocate(100000, 16));
        EXPECT_EQ(mapped.now(), static_cast<std::ptrdiff_t>(6 * kHugePageSize));
        e[0] = std::byte{9};

        // Arrays stay where they are when the arena moves.
        HugePageArena moved = std::move(arena);
        auto* f = static_cast<std::byte*>(moved.allocate(1000, 8));
        f[999] = std::byte{5};

        // The untouched huge page at the end of the last block goes back; the arrays stay.
        moved.give_back_spare_room();
        EXPECT_EQ(mapped.now(), static_cast<std::ptrdiff_t>(5 * kHugePageSize));
        EXPECT_EQ(a[99], std::byte{0xAB});
        EXPECT_EQ(c[large - 1], std::byte{7});
        EXPECT_EQ(e[0], std::byte{9});
        EXPECT_EQ(f[999], std::byte{5});
    }
    EXPECT_EQ(mapped.now(), 0);
}

}  // namespace
}  // namespace lumora
