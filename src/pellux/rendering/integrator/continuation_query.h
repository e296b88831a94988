#pragma once

#include "math/ray.h"
#include "pellux/rendering/bsdf/bsdf.h"
#include "pellux/rendering/shape/shape.h"

namespace lumora {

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

}  // namespace lumora
