#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "math/vector_types.h"

namespace lumora::test {

// Unit direction with polar angle theta (from +z) and azimuth phi, in radians.
inline Vector3f direction(double theta, double phi) {
    return Vector3f(static_cast<float>(std::sin(theta) * std::cos(phi)),
                    static_cast<float>(std::sin(theta) * std::sin(phi)),
                    static_cast<float>(std::cos(theta)));
}

inline double degrees(double value) { return value * std::numbers::pi / 180.0; }

// Calls f at one point in each cell of an n x n grid over [0,1)^2, jittered by a
// fixed-seed generator: deterministic, stratified and free of the grid's aliasing.
template <typename F>
void for_each_stratified(int n, F&& f) {
    std::mt19937 generator(12345u);
    const auto jitter = [&generator] { return static_cast<double>(generator() >> 8) * 0x1p-24; };
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            f(Point2f(static_cast<float>((i + jitter()) / n), static_cast<float>((j + jitter()) / n)));
        }
    }
}

// Midpoint quadrature over the upper hemisphere: calls f(w, dw) at the centre w of each of
// n x 4n cells in (theta, phi) with its solid angle dw = sin(theta) dtheta dphi.
template <typename F>
void for_each_hemisphere_cell(int n, F&& f) {
    const double d_theta = std::numbers::pi / 2.0 / n;
    const double d_phi = 2.0 * std::numbers::pi / (4 * n);
    for (int i = 0; i < n; ++i) {
        const double theta = (i + 0.5) * d_theta;
        for (int j = 0; j < 4 * n; ++j) {
            f(direction(theta, (j + 0.5) * d_phi), std::sin(theta) * d_theta * d_phi);
        }
    }
}

// Fresnel reflectance of unpolarised light at a smooth interface from a medium of
// index eta_i into one of index eta_t (textbook form, double precision).
inline double fresnel_reference(double cos_i, double eta_i, double eta_t) {
    const double sin_t = eta_i / eta_t * std::sqrt(std::max(0.0, 1.0 - cos_i * cos_i));
    if (sin_t >= 1.0) {
        return 1.0;
    }
    const double cos_t = std::sqrt(1.0 - sin_t * sin_t);
    const double r_s = (eta_i * cos_i - eta_t * cos_t) / (eta_i * cos_i + eta_t * cos_t);
    const double r_p = (eta_t * cos_i - eta_i * cos_t) / (eta_t * cos_i + eta_i * cos_t);
    return (r_s * r_s + r_p * r_p) / 2.0;
}

}  // namespace lumora::test
