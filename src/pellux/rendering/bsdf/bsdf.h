#pragma once

#include "core/object.h"
#include "math/vector_types.h"

namespace lumora {

// The hit record (declared with the shapes).
template <typename ScalarType, unsigned Dimension>
struct MediumEventType;

// Query record of a BSDF, in the local shading frame (z is the shading normal).
template <typename ScalarType, unsigned Dimension>
struct BSDFSampleType {
    // Continuation direction: written by sample, read by pdf and evaluate.
    VectorType<ScalarType, Dimension> wo;
    // Direction back towards the previous path vertex; set by the caller only.
    VectorType<ScalarType, Dimension> wi;
    // The hit being shaded (not owned); only sampling reads it.
    const MediumEventType<ScalarType, Dimension>* medium_event = nullptr;
};

using BSDFSample3f = BSDFSampleType<float, 3>;

// How a surface scatters light. All queries are const and may run on many
// threads at once; they allocate nothing and write only into the caller's record.
template <typename ScalarType, unsigned Dimension>
class BSDFType : public Object {
public:
    ~BSDFType() override = default;

    // Chooses record.wo for record.wi and u in [0,1)^2; returns the weight
    // f * cos(theta_o) / pdf per channel.
    virtual ColorTypeRGB<float, 3> sample(BSDFSampleType<ScalarType, Dimension>& record,
                                          const PointType<float, 2>& u) const = 0;

    // Solid-angle density with which sample produces record.wo given record.wi.
    virtual float pdf(const BSDFSampleType<ScalarType, Dimension>& record) const = 0;

    // BSDF value for (record.wo, record.wi), without the cosine factor.
    virtual ColorTypeRGB<float, 3> evaluate(
        const BSDFSampleType<ScalarType, Dimension>& record) const = 0;
};

using BSDFType3f = BSDFType<float, 3>;

}  // namespace lumora
