#pragma once

#include "math/vector_types.h"

namespace lumora {

// origin + t * direction for t in [min_t, max_t] (each intersector states its bounds test).
template <typename T, unsigned N>
struct RayType {
    PointType<T, N> origin;
    VectorType<T, N> direction;
    T min_t = T(0);
    T max_t = T(0);

    RayType() = default;
    RayType(const PointType<T, N>& o, const VectorType<T, N>& d, T min_value, T max_value)
        : origin(o), direction(d), min_t(min_value), max_t(max_value) {}

    PointType<T, N> operator()(T t) const { return origin + t * direction; }
};

using Ray3f = RayType<float, 3>;

}  // namespace lumora
