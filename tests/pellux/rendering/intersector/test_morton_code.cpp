#include "pellux/rendering/intersector/morton_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>

namespace lumora {
namespace {

using Box = AxisAlignedBoundingBoxType<float, 3>;

// A grid of 128 cells per axis over the box, the cell indices' bits interleaved x first; points
// outside the box count in the nearest cell, and a point that is not finite comes first.
TEST(MortonCodeTest, CodesInterleaveTheCellIndices) {
    const Box box(Point3f(-2, 0, 10), Point3f(6, 8, 18));  // cells of 1/16
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Point3f point;
        std::uint32_t code;
    };
    const Case cases[] = {
        {"the lower corner", Point3f(-2, 0, 10), 0u},
        {"the upper corner, in the last cell", Point3f(6, 8, 18), (1u << 21) - 1u},
        {"cell (1, 0, 0)", Point3f(-2 + 1.5f / 16, 0, 10), 1u},
        {"cell (0, 1, 0)", Point3f(-2, 1.5f / 16, 10), 2u},
        {"cell (0, 0, 1)", Point3f(-2, 0, 10 + 1.5f / 16), 4u},
        {"cell (3, 0, 2)", Point3f(-2 + 3.5f / 16, 0, 10 + 2.5f / 16), 0b100'001u | 0b001u << 3},
        {"below the box", Point3f(-100, -100, -100), 0u},
        {"above the box", Point3f(100, 100, 100), (1u << 21) - 1u},
        {"an infinite coordinate", Point3f(inf, 1, 11), 0u},
        {"a NaN coordinate", Point3f(1, nan, 11), 0u},
    };
    const MortonGrid grid(box);
    for (const Case& c : cases) {
        EXPECT_EQ(grid.code(c.point), c.code) << c.name;
    }
    // A box flat along y: its last cell on x and z, cell 0 on y.
    const std::uint32_t y_bits = 0x49249u << 1;
    EXPECT_EQ(MortonGrid(Box(Point3f(0, 5, 0), Point3f(1, 5, 1))).code(Point3f(1, 5, 1)), ((1u << 21) - 1u) & ~y_bits);
}

// The radix sort orders every bit of the codes and keeps equal codes in their order.
TEST(MortonCodeTest, SortIsStableOverAllCodeBits) {
    std::mt19937 random(5);
    std::uniform_int_distribution<std::uint32_t> code_of(0, (1u << 21) - 1u);
    HugePageVector<MortonCodedIndex> entries(20000);
    for (std::uint32_t k = 0; k < entries.size(); ++k) {
        // Few distinct codes among the first half, so that many are equal.
        entries[k] = MortonCodedIndex{k < entries.size() / 2 ? code_of(random) % 16 : code_of(random), k};
    }
    HugePageVector<MortonCodedIndex> expected = entries;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const MortonCodedIndex& a, const MortonCodedIndex& b) { return a.code < b.code; });
    sort_by_morton_code(entries);
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t k = 0; k < entries.size(); ++k) {
        ASSERT_EQ(entries[k].code, expected[k].code) << k;
        ASSERT_EQ(entries[k].index, expected[k].index) << k;
    }
}

}  // namespace
}  // namespace lumora
