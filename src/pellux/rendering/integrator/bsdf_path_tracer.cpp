/*
 * Implements the BSDF-following path tracers as one loop. Each iteration intersects the current
 * ray, takes the hit surface's emission, samples the BSDF for the next direction and weight, and
 * pushes both onto a PathVertexStack before tracing the continuation. Every exit hands its last
 * term to path.radiance, which combines it with all pushed vertices.
 */
#include "pellux/rendering/integrator/bsdf_path_tracer.h"

#include "core/logging/logging.h"
#include "pellux/rendering/integrator/path_tracing.h"
#include "pellux/rendering/integrator/path_vertex_stack.h"

namespace lumora {

template <typename T, BsdfPathOptions Options>
BsdfPathTracer<T, Options>::BsdfPathTracer(const PropertySet& properties)
    : max_depth_(properties.get_property<int>("max_depth", 100)) {}

// One iteration per bounce; `depth` counts bounces as the recursive form would, and the
// radiance sums as that form rounds (PathVertexStack).
template <typename T, BsdfPathOptions Options>
ColorTypeRGB<float, 3> BsdfPathTracer<T, Options>::trace(const SceneType<T, 3>* scene, SamplerType<T>* sampler,
                                                         const RayType<T, 3>& camera_ray, int depth,
                                                         float* /*aovs*/) const {
    const ColorTypeRGB<float, 3> black(0.0f, 0.0f, 0.0f);
    PathVertexStack path;
    RayType<T, 3> ray = camera_ray;
    for (;; ++depth) {
        MediumEventType<T, 3> me{};
        if (!scene->intersector->intersect(ray, me)) {
            if constexpr (Options.environment_on_miss) {
                const auto& environment = scene->environment_emitter;
                return path.radiance(environment ? environment->evaluate(ray) : black);
            } else {
                return path.radiance(black);
            }
        }

        LUMORA_ASSERT(me.shape, "If there was a hit a valid shape is expected");
        LUMORA_ASSERT(me.shape->bsdf(), "Every shape should have a BSDF");

        const ColorTypeRGB<float, 3> emitted = emitted_radiance(me);
        // Example: with max_depth 1 and a camera ray at depth 0, the first hit samples one bounce,
        // and the second hit, at depth 1, returns only its emission. With max_depth 0 only the
        // first hit's emission is kept.
        if (!(depth < max_depth_)) {
            return path.radiance(emitted);
        }

        const PointType<T, 2> u = sampler->next_2d();
        BSDFSampleType<T, 3> record = continuation_query(me, ray);
        const ColorTypeRGB<float, 3> weight = me.shape->bsdf()->sample(record, u);
        if constexpr (Options.end_on_zero_weight) {
            // Only an exact zero in all three channels ends the path; any nonzero weight, however
            // small, continues.
            if (weight.x() == 0.0f && weight.y() == 0.0f && weight.z() == 0.0f) {
                return path.radiance(emitted);
            }
        }

        const VectorType<T, 3> direction = me.sh_frame.to_world(record.wo);
        ray = continuation_ray(me.p, direction, Options.offset_continuation_origin ? T(1e-4) : T(0), T(1e-4));
        // Pushed only after the continuation ray is built, so the stack holds one entry per
        // completed bounce.
        path.push(emitted, weight);
    }
}

// The loop is defined only in this file, so both option sets are instantiated here.
template class BsdfPathTracer<float, kNextPathOptions>;
template class BsdfPathTracer<float, kDiffusePathOptions>;

}  // namespace lumora
