/*
 * Declares the perfect mirror BSDF and the function that registers it with the object factory
 * under the scene name "mirror".
 */
#pragma once

#include "core/property_set.h"
#include "pellux/rendering/bsdf/bsdf.h"

namespace lumora {

// Perfect specular reflection; only sample carries light.
class Mirror : public BSDFType<float, 3> {
public:
    explicit Mirror(const PropertySet& properties);

    Color3f sample(BSDFSample3f& record, const Point2f& u) const override;
    float pdf(const BSDFSample3f& record) const override;
    Color3f evaluate(const BSDFSample3f& record) const override;
};

void register_Mirror();

}  // namespace lumora
