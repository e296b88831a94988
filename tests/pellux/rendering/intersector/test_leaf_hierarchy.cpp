#include "pellux/rendering/intersector/leaf_hierarchy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace lumora {
namespace {

using Box = AxisAlignedBoundingBoxType<float, 3>;

bool box_contains(const LeafHierarchyItem& item, const float point[3]) {
    for (int axis = 0; axis < 3; ++axis) {
        if (point[axis] < item.lower[axis] || point[axis] > item.upper[axis]) {
            return false;
        }
    }
    return true;
}

// The item's box holds every point of the triangle inside the cell and no more than the cell
// (the clipped piece of a long triangle), or the whole triangle's box where nothing of it is inside.
TEST(LeafHierarchyTest, ItemBoxesAreThePiecesInsideTheCell) {
    const Box cell(Point3f(0, 0, 0), Point3f(1, 1, 1));
    struct Case {
        const char* name;
        std::array<float, 9> corners;
        std::array<float, 6> expected;  // lower, upper
    };
    const Case cases[] = {
        {"inside: its own box",
         {0.1f, 0.2f, 0.3f, 0.5f, 0.2f, 0.3f, 0.1f, 0.9f, 0.4f},
         {0.1f, 0.2f, 0.3f, 0.5f, 0.9f, 0.4f}},
        {"a flat sliver along the diagonal, far longer than the cell",
         {-10.f, -10.f, 0.5f, 10.f, 10.f, 0.5f, 10.f, 10.01f, 0.5f},
         {0.f, 0.f, 0.5f, 1.f, 1.f, 0.5f}},
        {"crossing one face: cut there",
         {0.5f, 0.5f, 0.5f, 3.f, 0.5f, 0.5f, 0.5f, 0.6f, 0.5f},
         {0.5f, 0.5f, 0.5f, 1.f, 0.6f, 0.5f}},
        {"nothing inside: the whole box",
         {2.f, 2.f, 2.f, 3.f, 2.f, 2.f, 2.f, 3.f, 2.f},
         {2.f, 2.f, 2.f, 3.f, 3.f, 2.f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LeafHierarchyItem item = leaf_hierarchy_item(c.corners.data(), cell, 7);
        EXPECT_EQ(item.slot, 7u);
        for (int axis = 0; axis < 3; ++axis) {
            // Rounded outwards by at most a float step.
            EXPECT_LE(item.lower[axis], c.expected[axis]);
            EXPECT_GE(item.lower[axis], std::nextafter(c.expected[axis], -1e30f));
            EXPECT_GE(item.upper[axis], c.expected[3 + axis]);
            EXPECT_LE(item.upper[axis], std::nextafter(c.expected[3 + axis], 1e30f));
        }
    }

    // Random long triangles: every sampled point of them inside the cell lies in the item's box,
    // also in a cell across the origin, where the boxes' bounds are rounded outwards from
    // negative values and from zero.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> coordinate(-3.f, 4.f);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    // The sampled points of the triangle inside the cell that its item holds, and those it misses.
    const auto sample = [&](const std::array<float, 9>& corners, const Box& sampled_cell, int& inside,
                            int& missed) {
        const LeafHierarchyItem item = leaf_hierarchy_item(corners.data(), sampled_cell, 0);
        for (int s = 0; s < 200; ++s) {
            float u = unit(rng);
            float v = unit(rng);
            if (u + v > 1.f) {
                u = 1.f - u;
                v = 1.f - v;
            }
            float point[3];
            bool in_cell = true;
            for (int axis = 0; axis < 3; ++axis) {
                point[axis] =
                    corners[axis] + u * (corners[3 + axis] - corners[axis]) + v * (corners[6 + axis] - corners[axis]);
                in_cell = in_cell && sampled_cell.min_point[axis] <= point[axis] &&
                          point[axis] <= sampled_cell.max_point[axis];
            }
            inside += in_cell ? 1 : 0;
            missed += in_cell && !box_contains(item, point) ? 1 : 0;
        }
    };
    int inside_points = 0;
    int missed_points = 0;
    for (const Box& random_cell : {cell, Box(Point3f(-0.7f, -0.5f, -1.f), Point3f(0.3f, 0.5f, 0.f))}) {
        for (int k = 0; k < 200; ++k) {
            std::array<float, 9> corners;
            for (float& x : corners) {
                x = coordinate(rng);
            }
            sample(corners, random_cell, inside_points, missed_points);
        }
    }
    EXPECT_GT(inside_points, 200);
    EXPECT_EQ(missed_points, 0);

    // A triangle from a corner of its cell whose clipped corners crowd around a plane: rounding
    // puts nearly equal corners on both sides of it, and each adds crossings, more than the nine
    // corners a triangle clipped to a box has.
    const Box corner_cell(Point3f(-0x1.50d49p-1f, -0x1.055fdcp-1f, -0x1.01bcc4p-2f),
                          Point3f(0x1.45bbap-1f, -0x1.9c10bp-3f, 0x1.d5f8c4p-1f));
    const std::array<float, 9> from_corner{-0x1.50d49p-1f,  -0x1.055fdcp-1f, -0x1.01bcc4p-2f,
                                           -0x1.5841bcp-1f, 0x1.1f3b58p-1f,  -0x1.25e0f4p-1f,
                                           0x1.32ba4p+0f,   -0x1.38a8fp-1f,  0x1.84d238p+0f};
    inside_points = 0;
    sample(from_corner, corner_cell, inside_points, missed_points);
    EXPECT_GT(inside_points, 0);
    EXPECT_EQ(missed_points, 0);
}

// Every item lies in exactly one hierarchy leaf, whose box and whose ancestors' boxes hold its box;
// no leaf holds more than four, and on average they hold well over three (a query tests four at
// once, so a leaf of two costs as much as a full one). Large hierarchies move their nodes' items
// between the list and a scratch buffer, small nodes back and forth below large ones; items with
// one centre are split at the median.
TEST(LeafHierarchyTest, HierarchyCoversEveryItemOnce) {
    struct Case {
        const char* name;
        std::uint32_t count;
        std::uint32_t at_one_centre;  // the first this many items share one box
    };
    const Case cases[] = {
        {"a thousand items", 1000, 0},
        {"more than the scratch buffer holds", 30000, 0},
        {"half of them at one centre", 40000, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> coordinate(0.f, 10.f);
        HugePageVector<LeafHierarchyItem> items;
        for (std::uint32_t k = 0; k < c.count; ++k) {
            LeafHierarchyItem item{};
            for (int axis = 0; axis < 3; ++axis) {
                item.lower[axis] = k < c.at_one_centre ? 5.f : coordinate(rng);
                item.upper[axis] = item.lower[axis] + 0.1f;
            }
            item.slot = k;
            items.push_back(item);
        }
        HugePageVector<LeafHierarchyNode> nodes(3);  // a hierarchy is appended after what is there
        std::uint32_t root = 0;
        constexpr std::uint32_t kBase = 100;
        ASSERT_TRUE(build_leaf_hierarchy(items, kBase, nodes, root));
        EXPECT_EQ(root, 3u);
        std::vector<int> seen(items.size(), 0);
        std::vector<std::pair<std::uint32_t, unsigned>> stack{{root, 0u}};
        int box_errors = 0;
        std::uint32_t leaves = 0;
        while (!stack.empty()) {
            const auto [index, depth] = stack.back();
            stack.pop_back();
            ASSERT_LE(depth, kMaxLeafHierarchyDepth);
            const LeafHierarchyNode& node = nodes[index];
            if (node.count == 0) {
                for (std::uint32_t child = node.first; child < node.first + 2; ++child) {
                    for (int axis = 0; axis < 3; ++axis) {
                        box_errors += node.lower[axis] <= nodes[child].lower[axis] ? 0 : 1;
                        box_errors += node.upper[axis] >= nodes[child].upper[axis] ? 0 : 1;
                    }
                    stack.emplace_back(child, depth + 1);
                }
                continue;
            }
            EXPECT_LE(node.count, 4u);
            ++leaves;
            for (std::uint32_t k = node.first - kBase; k < node.first - kBase + node.count; ++k) {
                ++seen[items[k].slot];
                for (int axis = 0; axis < 3; ++axis) {
                    box_errors += node.lower[axis] <= items[k].lower[axis] ? 0 : 1;
                    box_errors += node.upper[axis] >= items[k].upper[axis] ? 0 : 1;
                }
            }
        }
        EXPECT_EQ(box_errors, 0);
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int count) { return count == 1; }));
        EXPECT_GT(static_cast<double>(c.count) / leaves, 3.4);
    }
}

}  // namespace
}  // namespace lumora
