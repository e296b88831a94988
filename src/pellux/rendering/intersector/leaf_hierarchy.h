#pragma once

#include <cstdint>
#include <vector>

#include "core/huge_page_allocator.h"
#include "math/aabb.h"

namespace lumora {

// One node of a bounding-volume hierarchy over the triangle list of a large octree leaf. The two
// children of an inner node lie side by side; a leaf names a run of the octree's triangle list.
struct alignas(32) LeafHierarchyNode {
    float lower[3];
    std::uint32_t first = 0;  // inner node: its first child; leaf: its first entry in the triangle list
    float upper[3];
    std::uint32_t count = 0;  // triangles of a leaf; 0 for an inner node
};

// One triangle of a leaf while its hierarchy is built: the box of its piece inside the leaf's
// cell (lane 3 is 0) and the triangle's slot.
struct alignas(16) LeafHierarchyItem {
    float lower[4];
    float upper[4];
    std::uint32_t slot;
};

// No hierarchy is deeper than this.
inline constexpr unsigned kMaxLeafHierarchyDepth = 72;

// The item of a triangle (9 corner coordinates) listed by a leaf whose box is `cell`: the box of
// the triangle's part inside the cell, clipped in double and rounded outwards. A leaf searches
// its triangles for hits inside its own cell only (a hit elsewhere lies in the cell of another
// leaf that lists the triangle), so a long triangle counts there with the short piece that
// crosses the cell. Where the clipped piece is empty (the octree places triangles with a
// margin), the whole triangle's box is kept.
LeafHierarchyItem leaf_hierarchy_item(const float* corners, const AxisAlignedBoundingBoxType<float, 3>& cell,
                                      std::uint32_t slot);

// Appends to `nodes` a hierarchy over `items` (reordered so that every leaf of it names a run of
// them; `base` is where the run of the first item begins) and returns its root, binned by the
// surface areas of the boxes (nodes of up to eight triangles split at the median), at most four
// triangles per leaf. Appends nothing and returns false where its estimated cost for a ray is not
// below that of testing the plain list.
bool build_leaf_hierarchy(HugePageVector<LeafHierarchyItem>& items, std::uint32_t base,
                          HugePageVector<LeafHierarchyNode>& nodes, std::uint32_t& root);

}  // namespace lumora
