#include "pellux/rendering/integrator/path_tracing_diffuse.h"

#include "core/object_factory.h"
#include "pellux/rendering/integrator/path_tracing.h"

namespace lumora {

template <typename T>
PathTracingDiffuse<T>::PathTracingDiffuse(const PropertySet& properties)
    : max_depth_(properties.get_property<int>("max_depth", 100)) {}

template <typename T>
ColorTypeRGB<float, 3> PathTracingDiffuse<T>::trace(const SceneType<T, 3>* scene,
                                                    SamplerType<T>* sampler,
                                                    const RayType<T, 3>& camera_ray, int depth,
                                                    float* /*aovs*/) const {
    constexpr BsdfPathOptions options{.environment_on_miss = false,
                                      .end_on_zero_weight = false,
                                      .offset_continuation_origin = false};
    return trace_bsdf_path<options>(scene, sampler, camera_ray, depth, max_depth_);
}

template <typename T>
std::string PathTracingDiffuse<T>::to_string() const {
    return "PathTracingDiffuse";
}

template class PathTracingDiffuse<float>;

void register_PathTracingDiffuse3f() {
    ObjectFactoryType::instance().register_class<PathTracingDiffuse<float>>("pt_diffuse");
}

}  // namespace lumora
