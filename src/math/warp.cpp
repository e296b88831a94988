/*
 * Maps [0, 1]^2 to the unit disk by the concentric method: of the centred coordinates a and b, the
 * larger in magnitude is the radius and their ratio sets the angle within its quarter wedge.
 */
#include "math/warp.h"

#include <cmath>
#include <numbers>

namespace lumora {

Point2f warp_uniform_square_to_concentric_disk(const Point2f& p) {
    const float a = 2.0f * p.x() - 1.0f;
    const float b = 2.0f * p.y() - 1.0f;
    // The centre would otherwise divide 0 by 0 below.
    if (a == 0.0f && b == 0.0f) {
        return Point2f(0.0f, 0.0f);
    }
    constexpr double quarter_pi = std::numbers::pi / 4.0;
    constexpr double half_pi = std::numbers::pi / 2.0;
    float r;
    float theta;
    // E.g. a = 1, b = 0.5 gives r = 1 and theta = pi / 8.
    if (std::abs(a) > std::abs(b)) {
        r = a;
        const float q = b / a;
        theta = static_cast<float>(static_cast<double>(q) * quarter_pi);
    } else {
        r = b;
        const float q = a / b;
        theta = static_cast<float>(half_pi - static_cast<double>(q) * quarter_pi);
    }
    return Point2f(r * std::cos(theta), r * std::sin(theta));
}

}  // namespace lumora
