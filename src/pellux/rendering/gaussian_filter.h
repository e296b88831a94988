#pragma once

#include <string>

#include "pellux/rendering/reconstruction_filter.h"

namespace lumora {

// A Gaussian truncated at the radius and shifted down to reach 0 there.
template <typename T>
class GaussianFilterType : public ReconstructionFilterType<T> {
public:
    // Reads "standard_deviation" (default 0.5); a value that is not positive is refused.
    explicit GaussianFilterType(const PropertySet& properties);

    T evaluate(const PointType<T, 2>& offset) const override;
    std::string to_string() const override;

    T standard_deviation_;
};

extern template class GaussianFilterType<float>;

void register_GaussianFilter();

}  // namespace lumora
