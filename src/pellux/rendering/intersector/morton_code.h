#pragma once

#include <cstdint>

#include "core/huge_page_allocator.h"
#include "math/aabb.h"
#include "math/vector_types.h"

namespace lumora {

// Places along the Morton curve through a box: a point's cell in a grid of 128 cells per axis,
// the bits of the three cell indices interleaved (x in the lowest bit). A point outside the box
// counts in the nearest cell; a point with a coordinate that is not finite gets 0.
//
// The grid is coarse on purpose. Sorted by code with a stable sort, a list keeps its own order
// within each cell, and a mesh's own order (strip by strip, or around a fan) often serves rays
// better than a finer curve: measured on fans and tubes, a grid of 1024 cells per axis made rays
// 6-13 % slower than the mesh's order, one of 128 did not.
class MortonGrid {
public:
    static constexpr int kBitsPerAxis = 7;

    explicit MortonGrid(const AxisAlignedBoundingBoxType<float, 3>& box);

    std::uint32_t code(const Point3f& point) const;

private:
    Point3f lower_;
    // Cells per unit of length on each axis; 0 along an axis where the box is flat.
    float cells_per_unit_[3];
};

// An index into some list, with the Morton code of its item.
struct MortonCodedIndex {
    std::uint32_t code = 0;
    std::uint32_t index = 0;
};

// Sorts by code; entries of equal codes keep their order.
void sort_by_morton_code(HugePageVector<MortonCodedIndex>& entries);

}  // namespace lumora
