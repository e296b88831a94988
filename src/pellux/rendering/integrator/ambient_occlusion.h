#pragma once

#include <string>

#include "core/property_set.h"
#include "pellux/rendering/integrator/integrator.h"

namespace lumora {

// Ambient occlusion: white when one random ray from the hit point, on the side
// the camera ray came from, travels the ray length unblocked, else black.
template <typename ScalarType, unsigned Dimension>
class AmbientOcclusion : public IntegratorType<ScalarType, Dimension> {
public:
    // Reads "background_color" (default black), "cos_sample" (default false:
    // uniform hemisphere directions) and "length" (float, default 10).
    explicit AmbientOcclusion(const PropertySet& properties);

    ColorTypeRGB<float, 3> trace(const SceneType<ScalarType, Dimension>* scene,
                                 SamplerType<ScalarType>* sampler,
                                 const RayType<ScalarType, Dimension>& ray, int depth,
                                 float* aovs) const override;

    std::string to_string() const override;

private:
    ColorTypeRGB<float, 3> background_color_;
    bool cos_sample_;
    float ray_length_;
};

extern template class AmbientOcclusion<float, 3>;
using AmbientOcclusion3f = AmbientOcclusion<float, 3>;

void register_AmbientOcclusion3f();

}  // namespace lumora
