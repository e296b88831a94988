/*
 * A trace that ignores scene, sampler, ray and depth and returns pure red, registered with the
 * object factory as "rtiow".
 */
#include "pellux/rendering/integrator/rtiow_integrator.h"

#include "core/object_factory.h"

namespace lumora {

// Takes no settings, so any property set, even an empty one, constructs it.
template <typename T>
RtiowIntegrator<T>::RtiowIntegrator(const PropertySet& /*properties*/) {}

template <typename T>
ColorTypeRGB<float, 3> RtiowIntegrator<T>::trace(const SceneType<T, 3>* /*scene*/,
                                                 SamplerType<T>* /*sampler*/,
                                                 const RayType<T, 3>& /*ray*/, int /*depth*/,
                                                 float* /*aovs*/) const {
    return ColorTypeRGB<float, 3>(1.0f, 0.0f, 0.0f);
}

template class RtiowIntegrator<float>;

void register_RtiowIntegrator3f() {
    ObjectFactoryType::instance().register_class<RtiowIntegrator<float>>("rtiow");
}

}  // namespace lumora
