#pragma once

#include "core/object.h"
#include "core/property_set.h"
#include "math/vector_types.h"

namespace lumora {

// Pixel reconstruction filter: the weight of a sample at an offset (pixel
// centre minus sample position, in pixels) and how far a sample reaches.
// Immutable after construction; evaluate is called from every render task.
template <typename T>
class ReconstructionFilterType : public Object {
public:
    // Reads "radius" (default (2, 2)); a radius that is not positive and finite is refused.
    explicit ReconstructionFilterType(const PropertySet& properties);
    ~ReconstructionFilterType() override = default;

    virtual T evaluate(const PointType<T, 2>& offset) const = 0;

    VectorType<T, 2> radius_;
};

using ReconstructionFilter = ReconstructionFilterType<float>;

extern template class ReconstructionFilterType<float>;

}  // namespace lumora
