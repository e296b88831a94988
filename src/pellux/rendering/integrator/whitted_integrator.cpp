#include "pellux/rendering/integrator/whitted_integrator.h"

#include <cmath>

#include "core/object_factory.h"
#include "pellux/rendering/intersector/intersector.h"

namespace lumora {

template <typename T>
WhittedIntegrator<T>::WhittedIntegrator(const PropertySet& /*properties*/) {}

template <typename T>
ColorTypeRGB<float, 3> WhittedIntegrator<T>::trace(const SceneType<T, 3>* scene,
                                                   SamplerType<T>* /*sampler*/,
                                                   const RayType<T, 3>& ray, int /*depth*/,
                                                   float* /*aovs*/) const {
    MediumEventType<T, 3> me{};
    if (!scene->intersector->intersect(ray, me)) {
        return background_color_;
    }
    const NormalType<T, 3>& n = me.sh_frame.n;
    return ColorTypeRGB<float, 3>(std::abs(n.x()), std::abs(n.y()), std::abs(n.z()));
}

template <typename T>
std::string WhittedIntegrator<T>::to_string() const {
    return "WhittedIntegrator[\n]";
}

template class WhittedIntegrator<float>;

void register_WhittedIntegrator3f() {
    ObjectFactoryType::instance().register_class<WhittedIntegrator<float>>("whitted");
}

}  // namespace lumora
