#pragma once

#include <limits>

#include "core/logging/logging.h"
#include "math/ray.h"
#include "pellux/rendering/bsdf/bsdf.h"
#include "pellux/rendering/emitter/emitter.h"
#include "pellux/rendering/integrator/path_vertex_stack.h"
#include "pellux/rendering/intersector/intersector.h"
#include "pellux/rendering/sampler.h"
#include "pellux/rendering/scene_type.h"
#include "pellux/rendering/shape/shape.h"

// What the path tracers share: the radiance a vertex emits, the BSDF query and the albedo
// at a vertex, the continuation ray, and the one bounce loop behind "next" and "pt_diffuse".
namespace lumora {

// The radiance the surface at a path vertex emits: its emitter's, or black when
// the hit shape does not emit.
template <typename T>
ColorTypeRGB<float, 3> emitted_radiance(const MediumEventType<T, 3>& me) {
    return me.shape->is_emitter() ? me.shape->emitter()->evaluate() : ColorTypeRGB<float, 3>(0.0f, 0.0f, 0.0f);
}

// The BSDF query at a path vertex: wi points back along the incoming ray, in the hit's
// shading frame; sample() fills wo.
template <typename T>
BSDFSampleType<T, 3> continuation_query(const MediumEventType<T, 3>& me, const RayType<T, 3>& ray) {
    BSDFSampleType<T, 3> record;
    record.wo = VectorType<T, 3>(0, 0, 0);
    record.wi = me.sh_frame.to_local(VectorType<T, 3>(-ray.direction));
    record.medium_event = &me;
    return record;
}

// A surface's albedo as the diffuse integrators estimate it: pi times its BSDF
// at normal incidence and normal reflection.
template <typename T>
ColorTypeRGB<float, 3> normal_incidence_albedo(const BSDFType<T, 3>& bsdf, const MediumEventType<T, 3>& me) {
    constexpr float pi = 3.1415927f;
    BSDFSampleType<T, 3> record;
    record.wo = VectorType<T, 3>(0, 0, 1);
    record.wi = VectorType<T, 3>(0, 0, 1);
    record.medium_event = &me;
    return pi * bsdf.evaluate(record);
}

// A ray leaving the surface point p along direction: its origin moved `offset` along the
// direction (an offset of 0 starts it at p itself), its range [min_t, max_t]. Each caller
// states both, since the path tracers differ in how they avoid meeting the surface again.
template <typename T>
RayType<T, 3> continuation_ray(const PointType<T, 3>& p, const VectorType<T, 3>& direction, T offset, T min_t,
                               T max_t = std::numeric_limits<T>::infinity()) {
    return RayType<T, 3>(offset != T(0) ? PointType<T, 3>(p + offset * direction) : p, direction, min_t,
                         max_t);
}

// The three ways in which "next" and "pt_diffuse" differ.
struct BsdfPathOptions {
    // A ray that leaves the scene takes the scene-level emitter's radiance, else black.
    bool environment_on_miss;
    // A sample weight of exactly zero ends the path, else the continuation is traced and
    // multiplied by it.
    bool end_on_zero_weight;
    // Continuation rays start 1e-4 along their direction, else at the hit point itself.
    bool offset_continuation_origin;
};

// A path that continues along the direction the hit surface's BSDF samples, weighted by
// the sample weight, adding the emission of every surface it meets; it ends at a miss, at
// max_depth bounces or (when the options say so) at a zero weight. One iteration per
// bounce; `depth` counts bounces as the recursive form would, and the radiance sums as
// that form rounds (PathVertexStack). The options are compile-time, so each integrator
// gets a loop without their branches.
template <BsdfPathOptions Options, typename T>
ColorTypeRGB<float, 3> trace_bsdf_path(const SceneType<T, 3>* scene, SamplerType<T>* sampler,
                                       const RayType<T, 3>& camera_ray, int depth, int max_depth) {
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
        if (!(depth < max_depth)) {
            return path.radiance(emitted);
        }

        const PointType<T, 2> u = sampler->next_2d();
        BSDFSampleType<T, 3> record = continuation_query(me, ray);
        const ColorTypeRGB<float, 3> weight = me.shape->bsdf()->sample(record, u);
        if constexpr (Options.end_on_zero_weight) {
            if (weight.x() == 0.0f && weight.y() == 0.0f && weight.z() == 0.0f) {
                return path.radiance(emitted);
            }
        }

        const VectorType<T, 3> direction = me.sh_frame.to_world(record.wo);
        ray = continuation_ray(me.p, direction, Options.offset_continuation_origin ? T(1e-4) : T(0), T(1e-4));
        path.push(emitted, weight);
    }
}

}  // namespace lumora
