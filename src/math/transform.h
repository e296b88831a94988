#pragma once

#include <Eigen/Core>
#include <Eigen/LU>

#include "math/vector_types.h"

namespace lumora {

// A 4x4 matrix kept with its inverse. The inverse is always recomputed from the
// matrix by the general 4x4 inverse, never combined from other inverses. It is formed in
// double precision: in float the determinant of a uniform scale overflows from 1e13 and
// underflows below 1e-13, where the inverse itself is still far inside the float range.
template <typename T>
struct Transform44Type {
    using Matrix44 = Eigen::Matrix<T, 4, 4>;

    Matrix44 matrix = Matrix44::Identity();
    Matrix44 inverse = Matrix44::Identity();

    Transform44Type() = default;
    explicit Transform44Type(const Matrix44& m)
        : matrix(m), inverse(m.template cast<double>().inverse().template cast<T>()) {}

    Transform44Type operator*(const Transform44Type& other) const {
        return Transform44Type(Matrix44(matrix * other.matrix));
    }

    PointType<T, 3> operator*(const PointType<T, 3>& p) const {
        const Eigen::Matrix<T, 4, 1> q = matrix * Eigen::Matrix<T, 4, 1>(p.x(), p.y(), p.z(), T(1));
        return PointType<T, 3>(q.x() / q.w(), q.y() / q.w(), q.z() / q.w());
    }

    NormalType<T, 3> operator*(const NormalType<T, 3>& n) const {
        const Eigen::Matrix<T, 4, 1> q =
            inverse.transpose() * Eigen::Matrix<T, 4, 1>(n.x(), n.y(), n.z(), T(0));
        return normalize_or_zero(NormalType<T, 3>(q.x(), q.y(), q.z()));
    }
};

using Transform44f = Transform44Type<float>;

// Translation by (x, y, z).
Transform44f translate(float x, float y, float z);
// Scaling by x, y and z along the axes; a zero factor gives a singular matrix whose
// computed inverse is not finite.
Transform44f scale(float x, float y, float z);
// Camera-to-clip projection; fov in radians.
Transform44f perspective(float fov, float near, float far);
// Raster space (pixels, y down) to normalised device coordinates ([-1, 1], y up).
Transform44f raster_space_to_ndc(const Vector2f& film_size);
Transform44f rotate_x(float angle);
Transform44f rotate_z(float angle);
// World-to-camera transform of a camera at origin looking at target.
Transform44f look_at(const Point3f& origin, const Point3f& target, const Vector3f& up);

}  // namespace lumora
