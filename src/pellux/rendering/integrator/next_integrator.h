#pragma once

#include <string>

#include "core/property_set.h"
#include "pellux/rendering/integrator/integrator.h"

namespace lumora {

// The general path tracer: adds the emission of every surface it meets,
// continues along the direction the hit surface's BSDF samples, weighted by the
// sample weight, and takes the scene-level emitter's radiance where a path
// leaves the scene. Paths end at a miss, at the maximum depth or at a zero
// weight; no light sampling, no Russian roulette.
template <typename T>
class NextIntegrator : public IntegratorType<T, 3> {
public:
    // Reads "max_depth" (integer, default 100).
    explicit NextIntegrator(const PropertySet& properties);

    ColorTypeRGB<float, 3> trace(const SceneType<T, 3>* scene, SamplerType<T>* sampler,
                                 const RayType<T, 3>& ray, int depth, float* aovs) const override;

    std::string to_string() const override;

    int max_depth() const { return max_depth_; }

private:
    int max_depth_;
};

extern template class NextIntegrator<float>;
using NextIntegrator3f = NextIntegrator<float>;

void register_NextIntegrator3f();

}  // namespace lumora
