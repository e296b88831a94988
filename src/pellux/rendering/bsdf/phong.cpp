#include "pellux/rendering/bsdf/phong.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/exception.h"
#include "core/logging/logging.h"
#include "core/object_factory.h"
#include "math/constants.h"
#include "math/math_format.h"
#include "math/onb.h"
#include "pellux/rendering/color_property.h"
#include "math/warp.h"

namespace lumora {
namespace {

// Largest float below 1: a re-used sample coordinate must stay in [0, 1).
constexpr float kOneMinusEpsilon = 0x1.fffffep-1f;

// Cosine between wo and the mirror direction of wi about the normal. Rounding can
// put it just above 1 next to the mirror direction, and a large exponent would turn
// that into an infinite lobe (and an infinite over infinite sample weight).
float cos_to_mirror_direction(const BSDFSample3f& record) {
    return std::min(-record.wo.x() * record.wi.x() - record.wo.y() * record.wi.y() +
                        record.wo.z() * record.wi.z(),
                    1.0f);
}

}  // namespace

Phong::Phong(const PropertySet& properties)
    : diffuse_reflectance_(read_color(properties, "bsdf type=\"phong\"", "diffuseReflectance")),
      specular_reflectance_(read_color(properties, "bsdf type=\"phong\"", "specularReflectance")),
      exponent_(properties.get_property<float>("exponent")) {
    if (!(exponent_ >= 0.0f)) {
        throw Exception(
            fmt::format("<bsdf type=\"phong\">: property \"exponent\": value {} is negative", exponent_));
    }
    // The lobe's normalisation (n + 2) / (2 pi) must have a value.
    if (!std::isfinite(exponent_)) {
        throw Exception(
            fmt::format("<bsdf type=\"phong\">: property \"exponent\": value {} is not finite", exponent_));
    }
    log_info(fmt::format("Phong diffuse reflectance: {}", diffuse_reflectance_));
    log_info(fmt::format("Phong specular reflectance: {}", specular_reflectance_));
    log_info(fmt::format("Phong exponent: {}", exponent_));
}

float Phong::lobe_probability() const {
    // With exponent 0 the lobe term is ks/pi over the whole hemisphere, which the
    // lobe's density does not cover on the far side of the mirror direction.
    if (exponent_ == 0.0f) {
        return 0.0f;
    }
    const float diffuse = diffuse_reflectance_.sum();
    const float specular = specular_reflectance_.sum();
    const float total = diffuse + specular;
    if (!(total > 0.0f)) {
        return 0.0f;
    }
    const float w = specular / total;
    // A tiny diffuse share must not round the diffuse term away.
    return diffuse > 0.0f ? std::min(w, kOneMinusEpsilon) : w;
}

Color3f Phong::sample(BSDFSample3f& record, const Point2f& u) const {
    const float w = lobe_probability();
    if (u.x() < w) {
        // Phong lobe around the mirror direction: cos(alpha) = u^(1/(n+1)).
        const float u1 = std::min(u.x() / w, kOneMinusEpsilon);
        const float cos_alpha = std::pow(u1, 1.0f / (exponent_ + 1.0f));
        const float sin_alpha = std::sqrt(std::max(0.0f, 1.0f - cos_alpha * cos_alpha));
        const float phi = kTwoPi * u.y();
        const Normal3f mirror(-record.wi.x(), -record.wi.y(), record.wi.z());
        Vector3f s;
        Vector3f t;
        branchless_onb(mirror, s, t);
        record.wo = s * (sin_alpha * std::cos(phi)) + t * (sin_alpha * std::sin(phi)) +
                    Vector3f(mirror * cos_alpha);
    } else {
        // Cosine-weighted diffuse direction.
        const float u1 = std::min((u.x() - w) / (1.0f - w), kOneMinusEpsilon);
        record.wo = warp_uniform_square_to_cosine_hemisphere(Point2f(u1, u.y()));
    }

    if (record.wo.z() <= 0.0f || record.wi.z() <= 0.0f) {
        return Color3f(0.0f, 0.0f, 0.0f);
    }
    const float density = pdf(record);
    if (!(density > 0.0f)) {
        return Color3f(0.0f, 0.0f, 0.0f);
    }
    return evaluate(record) * (record.wo.z() / density);
}

float Phong::pdf(const BSDFSample3f& record) const {
    if (record.wo.z() <= 0.0f || record.wi.z() <= 0.0f) {
        return 0.0f;
    }
    // cos(acos(x)) is x only up to rounding (up to 9e-8 off in single precision).
    // The density divides every sample weight, so it is kept as it is: writing x
    // would change the last bits of every Phong surface in every image.
    const float cos_theta = std::cos(std::acos(record.wo.z() / record.wo.norm()));
    const float cos_alpha = cos_to_mirror_direction(record);
    const float lobe =
        cos_alpha > 0.0f ? (exponent_ + 1.0f) / kTwoPi * std::pow(cos_alpha, exponent_) : 0.0f;
    const float w = lobe_probability();
    return (1.0f - w) * cos_theta * kInvPi + w * lobe;
}

Color3f Phong::evaluate(const BSDFSample3f& record) const {
    if (record.wo.z() <= 0.0f || record.wi.z() <= 0.0f) {
        return Color3f(0.0f, 0.0f, 0.0f);
    }
    const float cos_alpha = cos_to_mirror_direction(record);
    const float s = std::pow(std::max(cos_alpha, 0.0f), exponent_);

    LUMORA_ASSERT(diffuse_reflectance_.x() + specular_reflectance_.x() <= 1.0f,
                  "Sum of reflectances must be <= 1.0f");
    LUMORA_ASSERT(diffuse_reflectance_.y() + specular_reflectance_.y() <= 1.0f,
                  "Sum of reflectances must be <= 1.0f");
    LUMORA_ASSERT(diffuse_reflectance_.z() + specular_reflectance_.z() <= 1.0f,
                  "Sum of reflectances must be <= 1.0f");

    Color3f result;
    for (int c = 0; c < 3; ++c) {
        result[c] = diffuse_reflectance_[c] * kInvPi +
                    specular_reflectance_[c] * (exponent_ + 2.0f) / kTwoPi * s;
    }
    return result;
}

void register_Phong() {
    ObjectFactoryType::instance().register_class<Phong>("phong");
}

}  // namespace lumora
