/*
 * Colours each camera hit by its shading normal, read from the intersector's hit record, and gives
 * misses the black background. The mode is read once at construction and never changes, so
 * concurrent traces share it without locking.
 */
#include "pellux/rendering/integrator/normal_integrator.h"

#include <cmath>

#include "core/object_factory.h"
#include "pellux/rendering/intersector/intersector.h"

namespace lumora {

template <typename T>
NormalIntegrator<T>::NormalIntegrator(const PropertySet& properties)
    : abs_normals_(properties.get_property<bool>("abs_normals", true)) {}

template <typename T>
ColorTypeRGB<float, 3> NormalIntegrator<T>::trace(const SceneType<T, 3>* scene,
                                                  SamplerType<T>* /*sampler*/,
                                                  const RayType<T, 3>& ray, int /*depth*/,
                                                  float* /*aovs*/) const {
    MediumEventType<T, 3> me{};
    if (!scene->intersector->intersect(ray, me)) {
        return background_color_;
    }
    // The normal as the hit record holds it, not renormalised.
    const NormalType<T, 3>& n = me.sh_frame.n;
    // Example: n = (0, 0, -1) gives (0, 0, 1) here, but (0.5, 0.5, 0) through the [-1, 1] to [0,
    // 1] mapping below.
    if (abs_normals_) {
        return ColorTypeRGB<float, 3>(std::abs(n.x()), std::abs(n.y()), std::abs(n.z()));
    }
    return ColorTypeRGB<float, 3>(n.x() * 0.5f + 0.5f, n.y() * 0.5f + 0.5f, n.z() * 0.5f + 0.5f);
}

template class NormalIntegrator<float>;

void register_NormalIntegrator3f() {
    ObjectFactoryType::instance().register_class<NormalIntegrator<float>>("normal");
}

}  // namespace lumora
