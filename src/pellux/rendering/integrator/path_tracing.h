#pragma once

#include <limits>

#include "math/constants.h"
#include "math/ray.h"
#include "pellux/rendering/bsdf/bsdf.h"
#include "pellux/rendering/emitter/emitter.h"
#include "pellux/rendering/intersector/intersector.h"
#include "pellux/rendering/sampler.h"
#include "pellux/rendering/scene_type.h"
#include "pellux/rendering/shape/shape.h"

// What the path tracers share: the radiance a vertex emits, the BSDF query and the albedo
// at a vertex, and the continuation ray.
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
    BSDFSampleType<T, 3> record;
    record.wo = VectorType<T, 3>(0, 0, 1);
    record.wi = VectorType<T, 3>(0, 0, 1);
    record.medium_event = &me;
    return kPi * bsdf.evaluate(record);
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

}  // namespace lumora
