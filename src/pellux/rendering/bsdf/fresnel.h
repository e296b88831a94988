#pragma once

#include <algorithm>
#include <cmath>

#include "math/vector_types.h"

namespace lumora {

// Fresnel reflectance of a smooth dielectric interface for unpolarised light.
// eta is the index below the surface over the index above it; a negative
// cos_theta_i means the query comes from below.
inline float FrDielectric(float cos_theta_i, float eta) {
    cos_theta_i = std::clamp(cos_theta_i, -1.0f, 1.0f);
    if (cos_theta_i < 0.0f) {
        eta = 1.0f / eta;
        cos_theta_i = -cos_theta_i;
    }
    const float sin2_theta_i = 1.0f - cos_theta_i * cos_theta_i;
    const float sin2_theta_t = sin2_theta_i / (eta * eta);
    if (sin2_theta_t >= 1.0f) {
        return 1.0f;
    }
    const float cos_theta_t = 1.0f - sin2_theta_t > 0.0f ? std::sqrt(1.0f - sin2_theta_t) : 0.0f;
    const float r_parl = (eta * cos_theta_i - cos_theta_t) / (eta * cos_theta_i + cos_theta_t);
    const float r_perp = (cos_theta_i - eta * cos_theta_t) / (cos_theta_i + eta * cos_theta_t);
    return (r_parl * r_parl + r_perp * r_perp) / 2.0f;
}

// Refracts wi (pointing away from the surface) at normal n with relative index
// eta. Returns false under total internal reflection and writes nothing; else
// writes the refracted direction to *wt and the index actually used (inverted
// for a query from below) to *etap when etap is not null.
inline bool Refract(const Vector3f& wi, Normal3f n, float eta, float* etap, Vector3f* wt) {
    float cos_theta_i = n.dot(wi);
    if (cos_theta_i < 0.0f) {
        eta = 1.0f / eta;
        cos_theta_i = -cos_theta_i;
        n = -n;
    }
    const float sin2_theta_i = std::max(0.0f, 1.0f - cos_theta_i * cos_theta_i);
    const float sin2_theta_t = sin2_theta_i / (eta * eta);
    if (sin2_theta_t >= 1.0f) {
        return false;
    }
    const float cos_theta_t = 1.0f - sin2_theta_t > 0.0f ? std::sqrt(1.0f - sin2_theta_t) : 0.0f;
    *wt = -wi / eta + (cos_theta_i / eta - cos_theta_t) * Vector3f(n);
    if (etap != nullptr) {
        *etap = eta;
    }
    return true;
}

}  // namespace lumora
