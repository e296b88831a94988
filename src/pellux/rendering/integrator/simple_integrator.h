#pragma once

#include <string>

#include "core/property_set.h"
#include "pellux/rendering/integrator/integrator.h"

namespace lumora {

// Direct light from one isotropic point light with a shadow ray; the surface
// reflects the cosine-weighted irradiance, whatever its BSDF.
template <typename T>
class SimpleIntegrator : public IntegratorType<T, 3> {
public:
    // Reads the required "position" (point), then "energy" (rgb).
    explicit SimpleIntegrator(const PropertySet& properties);

    ColorTypeRGB<float, 3> trace(const SceneType<T, 3>* scene, SamplerType<T>* sampler,
                                 const RayType<T, 3>& ray, int depth, float* aovs) const override;

    std::string to_string() const override;

private:
    PointType<T, 3> position_;
    ColorTypeRGB<float, 3> energy_;
};

extern template class SimpleIntegrator<float>;
using SimpleIntegrator3f = SimpleIntegrator<float>;

void register_SimpleIntegrator3f();

}  // namespace lumora
