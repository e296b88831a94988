#pragma once

#include "pellux/rendering/bsdf/bsdf.h"
#include "pellux/rendering/shape/shape.h"

namespace lumora {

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

}  // namespace lumora
