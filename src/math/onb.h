#pragma once

#include <cmath>

#include "math/vector_types.h"

namespace lumora {

// Orthonormal basis of a unit normal without branches (Duff et al., JCGT 2017).
inline void branchless_onb(const Normal3f& n, Vector3f& b1, Vector3f& b2) {
    const float sign = std::copysign(1.0f, n.z());
    const float a = -1.0f / (sign + n.z());
    const float b = n.x() * n.y() * a;
    b1 = Vector3f(1.0f + sign * n.x() * n.x() * a, sign * b, -sign * n.x());
    b2 = Vector3f(b, sign + n.y() * n.y() * a, -n.y());
}

}  // namespace lumora
