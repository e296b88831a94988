#pragma once

#include "math/vector_types.h"

namespace lumora {

// A box given by two corners. Over float for 3-D bounds, over int for pixel
// rectangles (whose upper-corner convention is the film's).
template <typename T, unsigned N>
struct AxisAlignedBoundingBoxType {
    PointType<T, N> min_point;
    PointType<T, N> max_point;

    AxisAlignedBoundingBoxType() = default;
    AxisAlignedBoundingBoxType(const PointType<T, N>& min_p, const PointType<T, N>& max_p)
        : min_point(min_p), max_point(max_p) {}
};

using AxisAlignedBoundingBox3f = AxisAlignedBoundingBoxType<float, 3>;
using AxisAlignedBoundingBox2i = AxisAlignedBoundingBoxType<int, 2>;

}  // namespace lumora
