#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <numeric>

#include "core/huge_page_allocator.h"
#include "support/mapped_bytes.h"

namespace lumora {
namespace {

// Small and large lists, grown across the huge-page threshold and back, keep their contents; the
// large blocks start on a huge-page boundary and are all given back.
TEST(HugePageAllocatorTest, ListsOfEverySizeKeepTheirContentsAndGiveTheirBlocksBack) {
    test::MappedBytes mapped;
    {
        HugePageVector<std::uint32_t> values;
        for (std::uint32_t k = 0; k < 3 * kHugePageSize / sizeof(std::uint32_t); ++k) {
            values.push_back(k);
        }
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values.data()) % kHugePageSize, 0u);
        EXPECT_GT(mapped.now(), 0);
        const std::uint32_t size = static_cast<std::uint32_t>(values.size());
        values.resize(10);
        values.shrink_to_fit();
        EXPECT_EQ(mapped.now(), 0) << "a list below the threshold comes from the heap";
        std::vector<std::uint32_t> expected(10);
        std::iota(expected.begin(), expected.end(), 0u);
        EXPECT_TRUE(std::equal(values.begin(), values.end(), expected.begin(), expected.end()));
        values.resize(size);
        EXPECT_EQ(values[9], 9u);
        EXPECT_EQ(values[size - 1], 0u);

        struct alignas(32) Wide {
            float x[8];
        };
        HugePageVector<Wide> small(3);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(small.data()) % 32, 0u);
    }
    EXPECT_EQ(mapped.now(), 0);
}

}  // namespace
}  // namespace lumora
