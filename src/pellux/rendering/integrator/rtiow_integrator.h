#pragma once

#include "core/property_set.h"
#include "pellux/rendering/integrator/integrator.h"

namespace lumora {

// Red for every ray, without looking at the scene: checks that the render
// loop and the film work.
template <typename T>
class RtiowIntegrator : public IntegratorType<T, 3> {
public:
    // Has no properties.
    explicit RtiowIntegrator(const PropertySet& properties);

    ColorTypeRGB<float, 3> trace(const SceneType<T, 3>* scene, SamplerType<T>* sampler,
                                 const RayType<T, 3>& ray, int depth, float* aovs) const override;
};

extern template class RtiowIntegrator<float>;
using RtiowIntegrator3f = RtiowIntegrator<float>;

void register_RtiowIntegrator3f();

}  // namespace lumora
