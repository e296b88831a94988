#pragma once

#include <string>

#include "core/property_set.h"
#include "pellux/rendering/integrator/integrator.h"

namespace lumora {

// Absolute shading normals as colours; rays that escape are black.
template <typename T>
class WhittedIntegrator : public IntegratorType<T, 3> {
public:
    // Has no properties.
    explicit WhittedIntegrator(const PropertySet& properties);

    ColorTypeRGB<float, 3> trace(const SceneType<T, 3>* scene, SamplerType<T>* sampler,
                                 const RayType<T, 3>& ray, int depth, float* aovs) const override;

    std::string to_string() const override;

private:
    ColorTypeRGB<float, 3> background_color_{0.0f, 0.0f, 0.0f};
};

extern template class WhittedIntegrator<float>;
using WhittedIntegrator3f = WhittedIntegrator<float>;

void register_WhittedIntegrator3f();

}  // namespace lumora
