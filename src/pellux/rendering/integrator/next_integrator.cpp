#include "pellux/rendering/integrator/next_integrator.h"

#include "core/object_factory.h"
#include "pellux/rendering/integrator/path_tracing.h"

namespace lumora {

template <typename T>
NextIntegrator<T>::NextIntegrator(const PropertySet& properties)
    : max_depth_(properties.get_property<int>("max_depth", 100)) {}

template <typename T>
ColorTypeRGB<float, 3> NextIntegrator<T>::trace(const SceneType<T, 3>* scene, SamplerType<T>* sampler,
                                                const RayType<T, 3>& camera_ray, int depth,
                                                float* /*aovs*/) const {
    constexpr BsdfPathOptions options{.environment_on_miss = true,
                                      .end_on_zero_weight = true,
                                      .offset_continuation_origin = true};
    return trace_bsdf_path<options>(scene, sampler, camera_ray, depth, max_depth_);
}

template <typename T>
std::string NextIntegrator<T>::to_string() const {
    return "Next";
}

template class NextIntegrator<float>;

void register_NextIntegrator3f() {
    ObjectFactoryType::instance().register_class<NextIntegrator<float>>("next");
}

}  // namespace lumora
