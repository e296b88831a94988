/*
 * Converts a unit direction into the sky's polar angle from +y and an azimuth from -z towards +x,
 * wrapped into [0, 2 pi).
 */
#include "pellux/rendering/emitter/spherical_coordinates.h"

#include <algorithm>
#include <cmath>

namespace lumora {

SphericalCoordinatesType<float> fromSphere(const VectorType<float, 3>& d) {
    SphericalCoordinatesType<float> result;
    result.theta = std::acos(std::clamp(d.y(), -1.0f, 1.0f));
    result.phi = std::atan2(d.x(), -d.z());
    if (result.phi < 0.0f) {
        result.phi += 6.2831855f;
    }
    return result;
}

}  // namespace lumora
