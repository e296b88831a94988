#pragma once

#include <memory>

#include "core/object.h"
#include "core/property_set.h"
#include "math/vector_types.h"

namespace lumora {

// Source of uniform numbers in [0, 1) and the number of samples per pixel.
// Not safe for concurrent use: every render task draws from its own clone.
template <typename T>
class SamplerType : public Object {
public:
    // Reads "sample_count" (default 1): a negative count is refused, and 0 is
    // accepted with a warning that the image will be black.
    explicit SamplerType(const PropertySet& properties);
    ~SamplerType() override = default;

    int sample_count() const { return sample_count_; }

    virtual T next_1d() = 0;
    virtual PointType<T, 2> next_2d() = 0;
    // A new sampler of the same class and properties, owned by the caller. The
    // count was checked, and warned about, when this sampler was made: the clone
    // takes it over without a second warning for every tile.
    virtual std::unique_ptr<SamplerType> clone() const = 0;

protected:
    int sample_count_ = 1;
};

using Sampler = SamplerType<float>;

extern template class SamplerType<float>;

}  // namespace lumora
