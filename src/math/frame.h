#pragma once

#include "math/vector_types.h"

namespace lumora {

// Orthonormal frame: tangents s and t, normal n (the local z axis).
template <typename T, unsigned N>
struct FrameType {
    VectorType<T, N> s;
    VectorType<T, N> t;
    NormalType<T, N> n;

    VectorType<T, N> to_world(const VectorType<T, N>& v) const {
        return s * v.x() + t * v.y() + n * v.z();
    }
    VectorType<T, N> to_local(const VectorType<T, N>& v) const {
        return VectorType<T, N>(v.dot(s), v.dot(t), v.dot(n));
    }
};

using Frame3f = FrameType<float, 3>;

}  // namespace lumora
