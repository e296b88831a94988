#pragma once

#include <string>

#include "core/property_set.h"
#include "pellux/rendering/bsdf/bsdf.h"

namespace lumora {

// Smooth dielectric interface ("dielectric2") between an interior medium (below
// the surface) and an exterior one, named "vacuum", "air" or "bk7". Reflects
// and refracts from both sides; refraction carries the radiance scaling
// (eta_i/eta_t)^2.
class Dielectric : public BSDFType<float, 3> {
public:
    explicit Dielectric(const PropertySet& properties);

    Color3f sample(BSDFSample3f& record, const Point2f& u) const override;
    float pdf(const BSDFSample3f& record) const override;
    Color3f evaluate(const BSDFSample3f& record) const override;

    // Index of refraction of one of the three known media (names are case-sensitive).
    static float medium_string_to_float(const std::string& name);

private:
    float int_ior_;
    float ext_ior_;
    Color3f specular_transmittance_;
};

void register_Dielectric();

}  // namespace lumora
