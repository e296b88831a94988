#pragma once

#include "core/property_set.h"
#include "pellux/rendering/integrator/integrator.h"

namespace lumora {

// Shading normals as colours: their absolute values, or mapped from [-1, 1] to
// [0, 1]. Rays that escape are black.
template <typename T>
class NormalIntegrator : public IntegratorType<T, 3> {
public:
    // Reads "abs_normals" (default true).
    explicit NormalIntegrator(const PropertySet& properties);

    ColorTypeRGB<float, 3> trace(const SceneType<T, 3>* scene, SamplerType<T>* sampler,
                                 const RayType<T, 3>& ray, int depth, float* aovs) const override;

protected:
    // For integrators that fix the choice instead of reading it.
    explicit NormalIntegrator(bool abs_normals) : abs_normals_(abs_normals) {}

private:
    bool abs_normals_;
    ColorTypeRGB<float, 3> background_color_{0.0f, 0.0f, 0.0f};
};

extern template class NormalIntegrator<float>;
using NormalIntegrator3f = NormalIntegrator<float>;

void register_NormalIntegrator3f();

}  // namespace lumora
