/*
 * Traces cosine-weighted diffuse paths as a loop. Each hit pushes its emission and its
 * normal-incidence albedo onto a thread-local vertex stack, and the stack folds them back into one
 * radiance when the path escapes or reaches max_depth. The sampler supplies one 2D sample per
 * bounce, so its sequence sets every direction. With debug_mode on, the shared debug record is
 * emptied at each camera ray, given the camera origin, and then given every hit.
 */
#include "pellux/rendering/integrator/path_tracing_naive_diffuse.h"

#include <cmath>

#include "core/logging/logging.h"
#include "core/object_factory.h"
#include "math/warp.h"
#include "pellux/rendering/integrator/path_tracing.h"
#include "pellux/rendering/integrator/path_vertex_stack.h"
#include "pellux/rendering/intersector/intersector.h"
#include "pellux/rendering/sampler.h"

namespace lumora {

template <typename T>
PathTracingNaiveDiffuse<T>::PathTracingNaiveDiffuse(const PropertySet& properties)
    : max_depth_(properties.get_property<int>("max_depth", 100)),
      debug_mode_(properties.get_property<bool>("debug_mode", false)) {}

template <typename T>
VectorType<T, 3> PathTracingNaiveDiffuse<T>::cos_weighted_random_hemisphere_direction(
    const FrameType<T, 3>& frame, const PointType<T, 2>& sample) {
    return normalize_or_zero(VectorType<T, 3>(frame.to_world(warp_uniform_square_to_cosine_hemisphere(sample))));
}

template <typename T>
ColorTypeRGB<float, 3> PathTracingNaiveDiffuse<T>::trace(const SceneType<T, 3>* scene,
                                                         SamplerType<T>* sampler,
                                                         const RayType<T, 3>& camera_ray, int depth,
                                                         float* /*aovs*/) const {
    const ColorTypeRGB<float, 3> black(0.0f, 0.0f, 0.0f);

    // Only a call with depth 0 resets the record, so a caller passing a larger depth appends to
    // whatever path is already recorded.
    if (debug_mode_ && depth == 0) {
        this->debug_reverse_light_path_.clear();
        MediumEventType<T, 3> camera_vertex{};
        camera_vertex.p = camera_ray.origin;
        this->debug_reverse_light_path_.add_medium_event(camera_vertex);
    }

    // One iteration per bounce; `depth` counts bounces as the recursive form would.
    PathVertexStack path;
    RayType<T, 3> ray = camera_ray;
    for (;; ++depth) {
        MediumEventType<T, 3> me{};
        // At the maximum depth even an emitting surface is black.
        if (!scene->intersector->intersect(ray, me) || depth >= max_depth_) {
            // Example: two hits with emissions Le0 and Le1 and albedos w0 and w1, then a miss,
            // give Le0 + w0 * (Le1 + w1 * 0).
            return path.radiance(black);
        }

        LUMORA_ASSERT(me.shape, "If there was a hit a valid shape is expected");
        LUMORA_ASSERT(me.shape->bsdf(), "Every shape should have a BSDF");

        if (debug_mode_) {
            this->debug_reverse_light_path_.add_medium_event(me);
        }

        const ColorTypeRGB<float, 3> emitted = emitted_radiance(me);

        const PointType<T, 2> u = sampler->next_2d();
        const VectorType<T, 3> direction = cos_weighted_random_hemisphere_direction(me.sh_frame, u);
        // The origin is pushed 1e-4 along the new direction and min_t is 0, so the new ray starts
        // off the surface it leaves rather than on it.
        const RayType<T, 3> continuation = continuation_ray(me.p, direction, T(1e-4), T(0));

        const ColorTypeRGB<float, 3> albedo = normal_incidence_albedo(*me.shape->bsdf(), me);

        ray = continuation;
        path.push(emitted, albedo);
    }
}

template <typename T>
std::string PathTracingNaiveDiffuse<T>::to_string() const {
    return "NaiveDiffusePathTracing";
}

template class PathTracingNaiveDiffuse<float>;

void register_PathTracingNaiveDiffuse3f() {
    ObjectFactoryType::instance().register_class<PathTracingNaiveDiffuse<float>>("naive_diffuse");
}

}  // namespace lumora
