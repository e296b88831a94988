#pragma once

#include <Eigen/Geometry>

#include "math/transform.h"
#include "math/vector_types.h"

namespace lumora::test {

// Rotation about the axis (normalised here) by angle radians.
inline Transform44f rotation(const Vector3f& axis, float angle) {
    Transform44f::Matrix44 m = Transform44f::Matrix44::Identity();
    m.topLeftCorner<3, 3>() = Eigen::AngleAxisf(angle, axis.normalized()).toRotationMatrix();
    return Transform44f(m);
}

}  // namespace lumora::test
