#pragma once

#include "math/vector_types.h"

namespace lumora {

// A direction on the sky: theta is the polar angle from +y, phi the azimuth in
// [0, 2 pi), both in radians. Azimuth 0 lies along -z and grows towards +x.
template <typename T>
struct SphericalCoordinatesType {
    T theta = T(0);
    T phi = T(0);
};

using SphericalCoordinatesf = SphericalCoordinatesType<float>;

// The direction is not normalised first: callers pass unit directions.
SphericalCoordinatesType<float> fromSphere(const VectorType<float, 3>& d);

}  // namespace lumora
