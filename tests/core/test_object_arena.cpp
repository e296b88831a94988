#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "core/huge_page_allocator.h"
#include "core/object_arena.h"
#include "support/mapped_bytes.h"

namespace lumora {
namespace {

// Objects made on several threads at once are aligned and apart and keep what was written into
// them; two arenas used in turn on one thread keep their objects apart; clearing gives back all
// room and the arena serves again.
TEST(ObjectArenaTest, HandsOutAlignedObjectsApartOnEveryThreadAndGivesBackItsRoom) {
    test::MappedBytes mapped;
    constexpr std::size_t kSize = 40;
    constexpr std::size_t kObjects = 20000;  // many batches, and blocks of huge pages
    ObjectArena arena(kSize, 32);
    std::vector<std::vector<std::byte*>> made(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < made.size(); ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t k = 0; k < kObjects; ++k) {
                auto* object = static_cast<std::byte*>(arena.allocate());
                std::memset(object, static_cast<int>(t + 1), kSize);
                made[t].push_back(object);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::vector<std::byte*> all;
    for (std::size_t t = 0; t < made.size(); ++t) {
        for (std::byte* object : made[t]) {
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(object) % 32, 0u);
            ASSERT_TRUE(std::all_of(object, object + kSize, [&](std::byte b) { return b == std::byte(t + 1); }))
                << "an object was handed out twice";
            all.push_back(object);
        }
    }
    std::sort(all.begin(), all.end());
    for (std::size_t k = 1; k < all.size(); ++k) {
        ASSERT_GE(all[k] - all[k - 1], 64) << "objects overlap (40 bytes at 32-byte alignment take 64)";
    }
    EXPECT_GT(mapped.now(), 0) << "5 MB of objects lie in huge pages";
    // The untouched huge pages at the blocks' ends go back; the objects stay, and more can be made.
    const std::ptrdiff_t before = mapped.now();
    arena.give_back_spare_room();
    EXPECT_LT(mapped.now(), before);
    EXPECT_EQ(made[3].back()[kSize - 1], std::byte{4});

    {
        ObjectArena other(kSize, 8);
        auto* mine = static_cast<std::byte*>(other.allocate());
        EXPECT_FALSE(std::binary_search(all.begin(), all.end(), mine));
        auto* again = static_cast<std::byte*>(arena.allocate());
        EXPECT_FALSE(std::binary_search(all.begin(), all.end(), again));
        EXPECT_NE(again, mine);
    }

    arena.clear();
    EXPECT_EQ(mapped.now(), 0);
    auto* fresh = static_cast<std::byte*>(arena.allocate());
    std::memset(fresh, 7, kSize);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(fresh) % 32, 0u);
}

}  // namespace
}  // namespace lumora
