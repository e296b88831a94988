#pragma once

#include <memory>

#include "core/property_set.h"
#include "pellux/rendering/bsdf/bsdf.h"
#include "pellux/rendering/texture/texture.h"

namespace lumora {

// Lambertian reflection with a constant or textured reflectance.
class Diffuse : public BSDFType<float, 3> {
public:
    explicit Diffuse(const PropertySet& properties);

    // Cosine-weighted direction of the upper hemisphere (wi is not consulted);
    // the weight is the reflectance at the hit's texture coordinates.
    Color3f sample(BSDFSample3f& record, const Point2f& u) const override;
    float pdf(const BSDFSample3f& record) const override;
    // The reflectance is looked up at texture coordinates (0, 0): callers of
    // evaluate need not supply a hit record.
    Color3f evaluate(const BSDFSample3f& record) const override;

private:
    std::shared_ptr<Texture2D> texture_;
};

void register_Diffuse();

}  // namespace lumora
