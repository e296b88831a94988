#include "pellux/rendering/integrator/path_tracing_diffuse.h"
#include "pellux/rendering/integrator/continuation_query.h"

#include <limits>

#include "core/logging/logging.h"
#include "core/object_factory.h"
#include "pellux/rendering/bsdf/bsdf.h"
#include "pellux/rendering/integrator/emitted_radiance.h"
#include "pellux/rendering/integrator/path_vertex_stack.h"
#include "pellux/rendering/intersector/intersector.h"
#include "pellux/rendering/sampler.h"

namespace lumora {

template <typename T>
PathTracingDiffuse<T>::PathTracingDiffuse(const PropertySet& properties)
    : max_depth_(properties.get_property<int>("max_depth", 100)) {}

template <typename T>
ColorTypeRGB<float, 3> PathTracingDiffuse<T>::trace(const SceneType<T, 3>* scene,
                                                    SamplerType<T>* sampler,
                                                    const RayType<T, 3>& camera_ray, int depth,
                                                    float* /*aovs*/) const {
    const ColorTypeRGB<float, 3> black(0.0f, 0.0f, 0.0f);
    // One iteration per bounce; `depth` counts bounces as the recursive form would.
    PathVertexStack path;
    RayType<T, 3> ray = camera_ray;
    for (;; ++depth) {
        MediumEventType<T, 3> me{};
        if (!scene->intersector->intersect(ray, me)) {
            return path.radiance(black);
        }

        LUMORA_ASSERT(me.shape, "If there was a hit a valid shape is expected");
        LUMORA_ASSERT(me.shape->bsdf(), "Every shape should have a BSDF");

        const ColorTypeRGB<float, 3> emitted = emitted_radiance(me);
        if (!(depth < max_depth_)) {
            return path.radiance(emitted);
        }

        const PointType<T, 2> u = sampler->next_2d();
        BSDFSampleType<T, 3> record = continuation_query(me, ray);
        // A zero weight does not end the path: the continuation is traced and
        // multiplied by it.
        const ColorTypeRGB<float, 3> weight = me.shape->bsdf()->sample(record, u);

        const VectorType<T, 3> direction = me.sh_frame.to_world(record.wo);
        ray = RayType<T, 3>(me.p, direction, T(1e-4), std::numeric_limits<T>::infinity());
        path.push(emitted, weight);
    }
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
