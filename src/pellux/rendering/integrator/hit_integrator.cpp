/*
 * Produces a hit mask. Each camera ray gets the hit colour if the scene's intersector finds any
 * surface along it, and the background colour otherwise. Both colours are read once at
 * construction; the sampler, depth and buffer go unused.
 */
#include "pellux/rendering/integrator/hit_integrator.h"

#include "core/object_factory.h"
#include "pellux/rendering/color_property.h"
#include "pellux/rendering/intersector/intersector.h"

namespace lumora {

template <typename ScalarType, unsigned Dimension>
HitIntegrator<ScalarType, Dimension>::HitIntegrator(const PropertySet& properties)
    : background_color_(read_color(properties, "integrator type=\"hit\"", "background_color",
                                   ColorTypeRGB<float, 3>(0.0f, 0.0f, 0.0f))),
      hit_color_(read_color(properties, "integrator type=\"hit\"", "hit_color",
                            ColorTypeRGB<float, 3>(1.0f, 1.0f, 1.0f))) {}

template <typename ScalarType, unsigned Dimension>
ColorTypeRGB<float, 3> HitIntegrator<ScalarType, Dimension>::trace(
    const SceneType<ScalarType, Dimension>* scene, SamplerType<ScalarType>* /*sampler*/,
    const RayType<ScalarType, Dimension>& ray, int /*depth*/, float* /*aovs*/) const {
    MediumEventType<ScalarType, Dimension> me{};
    // The hit record is filled but then discarded; only whether a hit exists decides the colour.
    return scene->intersector->intersect(ray, me) ? hit_color_ : background_color_;
}

template class HitIntegrator<float, 3>;

void register_HitIntegrator3f() {
    ObjectFactoryType::instance().register_class<HitIntegrator<float, 3>>("hit");
}

}  // namespace lumora
