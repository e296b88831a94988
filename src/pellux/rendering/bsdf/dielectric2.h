#pragma once

#include "core/property_set.h"
#include "pellux/rendering/bsdf/bsdf.h"

namespace lumora {

// Smooth dielectric interface ("dielectric") with media looked up in the
// index-of-refraction table. Queries from inside are refracted out but never
// reflected: internal reflection (total or partial) carries no light.
class Dielectric2 : public BSDFType<float, 3> {
public:
    explicit Dielectric2(const PropertySet& properties);

    Color3f sample(BSDFSample3f& record, const Point2f& u) const override;
    float pdf(const BSDFSample3f& record) const override;
    Color3f evaluate(const BSDFSample3f& record) const override;

private:
    float int_ior_;
    float ext_ior_;
    Color3f specular_transmittance_;
};

void register_Dielectric2();

}  // namespace lumora
