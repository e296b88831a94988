#pragma once

#include "core/property_set.h"
#include "pellux/rendering/integrator/integrator.h"

namespace lumora {

// Hit mask: one colour where the ray meets a surface, another where it escapes.
template <typename ScalarType, unsigned Dimension>
class HitIntegrator : public IntegratorType<ScalarType, Dimension> {
public:
    // Reads "background_color" (default black) and "hit_color" (default white).
    explicit HitIntegrator(const PropertySet& properties);

    ColorTypeRGB<float, 3> trace(const SceneType<ScalarType, Dimension>* scene,
                                 SamplerType<ScalarType>* sampler,
                                 const RayType<ScalarType, Dimension>& ray, int depth,
                                 float* aovs) const override;

private:
    ColorTypeRGB<float, 3> background_color_;
    ColorTypeRGB<float, 3> hit_color_;
};

extern template class HitIntegrator<float, 3>;
using HitIntegrator3f = HitIntegrator<float, 3>;

void register_HitIntegrator3f();

}  // namespace lumora
