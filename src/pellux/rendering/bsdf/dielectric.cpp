/*
 * Smooth dielectric BSDF built from the "dielectric2" properties. The constructor turns two medium
 * names into indices of refraction. sample chooses between mirror reflection and refraction at
 * random, weighted by the unpolarized Fresnel reflectance it computes inline. As a specular
 * interface it has no density or value for directions it did not choose, so pdf and evaluate
 * return zero.
 */
#include "pellux/rendering/bsdf/dielectric.h"

#include <algorithm>
#include <cmath>

#include "core/exception.h"
#include "core/object_factory.h"
#include "pellux/rendering/color_property.h"

namespace lumora {

Dielectric::Dielectric(const PropertySet& properties) {
    // Defaults are bk7 inside and air outside; an unknown name throws from medium_string_to_float.
    const std::string int_name = properties.get_property<std::string>("int_ior", "bk7");
    const std::string ext_name = properties.get_property<std::string>("ext_ior", "air");
    specular_transmittance_ = read_color(properties, "bsdf type=\"dielectric2\"", "specular_transmittance",
                                         Color3f(1.0f, 1.0f, 1.0f));
    int_ior_ = medium_string_to_float(int_name);
    ext_ior_ = medium_string_to_float(ext_name);
}

float Dielectric::medium_string_to_float(const std::string& name) {
    if (name == "vacuum") {
        return 1.0f;
    }
    if (name == "air") {
        return 1.00028f;
    }
    if (name == "bk7") {
        return 1.5046f;
    }
    throw Exception("Unknown IOR name: " + name);
}

Color3f Dielectric::sample(BSDFSample3f& record, const Point2f& u) const {
    const Vector3f wi = record.wi;
    const float c = wi.z();
    // A wi lying in the surface has no side; black is returned and wo is left unset.
    if (c == 0.0f) {
        return Color3f(0.0f, 0.0f, 0.0f);
    }
    // The side comes from the sign of wi.z. From inside, the media swap and the normal flips, so
    // the formulas below work with a positive cosine.
    const bool outside = c > 0.0f;
    const float eta_i = outside ? ext_ior_ : int_ior_;
    const float eta_t = outside ? int_ior_ : ext_ior_;
    const Vector3f n(0.0f, 0.0f, outside ? 1.0f : -1.0f);
    const float k = eta_i / eta_t;

    const float cos_theta_i = std::abs(c);
    const float cos_i = std::min(cos_theta_i, 1.0f);
    const float one_minus_cos2 = 1.0f - cos_i * cos_i;
    // Snell's law squared, sin²t = k²·sin²i. E.g. from bk7 into air k ≈ 1.504, so sin²t exceeds 1
    // once cos_i drops below about 0.747.
    const float sin2_theta_t = one_minus_cos2 > 0.0f ? k * k * one_minus_cos2 : 0.0f;

    // Fresnel reflectance.
    float fresnel = 1.0f;
    if (sin2_theta_t <= 1.0f) {
        const float cos_t = 1.0f - sin2_theta_t > 0.0f ? std::sqrt(1.0f - sin2_theta_t) : 0.0f;
        const float denominator_s = cos_i + k * cos_t;
        const float denominator_p = k * cos_i + cos_t;
        if (denominator_s == 0.0f || denominator_p == 0.0f) {
            fresnel = k == 1.0f ? 0.0f : 1.0f;
        } else {
            const float r_s = (cos_i - k * cos_t) / denominator_s;
            const float r_p = (k * cos_i - cos_t) / denominator_p;
            // The mean of the two polarization terms. At normal incidence from air into bk7 (k ≈
            // 0.665) both are about ±0.201, giving fresnel ≈ 0.040.
            fresnel = (r_s * r_s + r_p * r_p) / 2.0f;
        }
    }
    // For uniform u.x, reflection is picked with probability fresnel, so the weight fresnel
    // divided by that probability is 1.
    if (sin2_theta_t > 1.0f || fresnel > u.x()) {
        // Total internal or Fresnel reflection.
        record.wo = Vector3f(-wi.x(), -wi.y(), wi.z());
        return Color3f(1.0f, 1.0f, 1.0f);
    }
    const float cos_theta_t = std::sqrt(1.0f - sin2_theta_t);
    // Refracted direction on the far side of n. The weight k² is the radiance scaling, about 0.442
    // when entering bk7 from air.
    record.wo = -k * wi + (k * cos_theta_i - cos_theta_t) * n;
    return (k * k) * specular_transmittance_;
}

float Dielectric::pdf(const BSDFSample3f& /*record*/) const { return 0.0f; }

Color3f Dielectric::evaluate(const BSDFSample3f& /*record*/) const {
    return Color3f(0.0f, 0.0f, 0.0f);
}

void register_Dielectric() {
    ObjectFactoryType::instance().register_class<Dielectric>("dielectric2");
}

}  // namespace lumora
