#pragma once

#include <cmath>

#include "math/vector_types.h"
#include "math/warp.h"

namespace lumora {

// Cosine-weighted direction on the upper (+z) hemisphere: the concentric disk
// point lifted onto the hemisphere.
inline Vector3f cosine_weighted_hemisphere_direction(const Point2f& u) {
    const Point2f d = warp_uniform_square_to_concentric_disk(u);
    const float h = 1.0f - d.x() * d.x() - d.y() * d.y();
    return Vector3f(d.x(), d.y(), h > 0.0f ? std::sqrt(h) : 0.0f);
}

}  // namespace lumora
