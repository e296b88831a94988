/*
 * The "dielectric" BSDF, with indices from the shared table and the shared Fresnel and refraction
 * helpers. sample transmits when u.x exceeds the Fresnel reflectance and otherwise mirrors about
 * z, weighting both by the transmittance colour. pdf and evaluate return zero because the
 * interface is specular.
 */
#include "pellux/rendering/bsdf/dielectric2.h"

#include <string>

#include "core/object_factory.h"
#include "pellux/rendering/color_property.h"
#include "pellux/rendering/bsdf/fresnel.h"
#include "pellux/rendering/bsdf/ior.h"

namespace lumora {

Dielectric2::Dielectric2(const PropertySet& properties) {
    const std::string int_name = properties.get_property<std::string>("int_ior", "bk7");
    const std::string ext_name = properties.get_property<std::string>("ext_ior", "air");
    specular_transmittance_ = read_color(properties, "bsdf type=\"dielectric\"", "specular_transmittance",
                                         Color3f(1.0f, 1.0f, 1.0f));
    int_ior_ = lookup_ior(int_name);
    ext_ior_ = lookup_ior(ext_name);
}

Color3f Dielectric2::sample(BSDFSample3f& record, const Point2f& u) const {
    const float c = record.wi.z();
    // One fixed ratio, interior over exterior, is used for both sides; only the sign of c tells
    // them apart.
    const float eta = int_ior_ / ext_ior_;
    const float fresnel = FrDielectric(c, eta);
    if (u.x() > fresnel) {
        // A false result means there is no transmitted direction, and the sample carries no light.
        if (!Refract(record.wi, Normal3f(0.0f, 0.0f, 1.0f), eta, nullptr, &record.wo)) {
            return Color3f(0.0f, 0.0f, 0.0f);  // total internal reflection
        }
        return specular_transmittance_;
    }
    // Reflection chosen from inside returns black without setting wo.
    if (c <= 0.0f) {
        return Color3f(0.0f, 0.0f, 0.0f);
    }
    record.wo = Vector3f(-record.wi.x(), -record.wi.y(), record.wi.z());
    // Reflection is tinted like transmission.
    return specular_transmittance_;
}

float Dielectric2::pdf(const BSDFSample3f& /*record*/) const { return 0.0f; }

Color3f Dielectric2::evaluate(const BSDFSample3f& /*record*/) const {
    return Color3f(0.0f, 0.0f, 0.0f);
}

void register_Dielectric2() {
    ObjectFactoryType::instance().register_class<Dielectric2>("dielectric");
}

}  // namespace lumora
