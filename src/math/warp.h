#pragma once

#include <cmath>

#include "math/constants.h"
#include "math/vector_types.h"

namespace lumora {

// Concentric mapping of the unit square onto the unit disk (Shirley and Chiu).
Point2f warp_uniform_square_to_concentric_disk(const Point2f& p);

// Cosine-weighted direction on the upper (+z) hemisphere, density cos(theta) / pi: the
// concentric disk point lifted onto the hemisphere. Inline: it runs once per bounce.
inline Vector3f warp_uniform_square_to_cosine_hemisphere(const Point2f& u) {
    const Point2f d = warp_uniform_square_to_concentric_disk(u);
    const float h = 1.0f - d.x() * d.x() - d.y() * d.y();
    return Vector3f(d.x(), d.y(), h > 0.0f ? std::sqrt(h) : 0.0f);
}

// Uniform direction on the upper (+z) hemisphere, density 1 / (2 pi): height u.x, azimuth
// 2 pi u.y.
inline Vector3f warp_uniform_square_to_uniform_hemisphere(const Point2f& u) {
    const float z = u.x();
    const float h = 1.0f - z * z;
    const float r = h > 0.0f ? std::sqrt(h) : 0.0f;
    const float phi = kTwoPi * u.y();
    return Vector3f(r * std::cos(phi), r * std::sin(phi), z);
}

}  // namespace lumora
