#pragma once

#include "core/property_set.h"
#include "pellux/rendering/bsdf/bsdf.h"

namespace lumora {

// A Lambertian term plus a normalised Phong lobe around the mirror direction.
// evaluate ends the run when diffuse plus specular reflectance exceed 1 in a channel.
class Phong : public BSDFType<float, 3> {
public:
    explicit Phong(const PropertySet& properties);

    // Chooses the lobe with the probability lobe_probability(), else the diffuse
    // term; the weight is evaluate * cos(theta_o) / pdf.
    Color3f sample(BSDFSample3f& record, const Point2f& u) const override;
    float pdf(const BSDFSample3f& record) const override;
    Color3f evaluate(const BSDFSample3f& record) const override;

private:
    // Probability of sampling the lobe: the lobe's share of the reflectance summed
    // over all channels, so that every direction where evaluate is not 0 in some
    // channel has a positive density. 0 when there is no reflectance at all, and
    // for exponent 0, whose lobe is flat and so sampled best as diffuse.
    float lobe_probability() const;

    Color3f diffuse_reflectance_;
    Color3f specular_reflectance_;
    float exponent_;
};

void register_Phong();

}  // namespace lumora
