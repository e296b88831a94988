#include "pellux/rendering/reconstruction_filter.h"

#include <cmath>

#include <fmt/format.h>

#include "core/exception.h"

namespace lumora {

template <typename T>
ReconstructionFilterType<T>::ReconstructionFilterType(const PropertySet& properties)
    : radius_(properties.get_property<VectorType<T, 2>>("radius", VectorType<T, 2>(T(2), T(2)))) {
    // The weights divide by the radius and the film widens tiles by it: a zero,
    // negative or non-finite radius would give non-finite weights or bounds.
    for (int i = 0; i < 2; ++i) {
        if (!(radius_[i] > T(0)) || !std::isfinite(radius_[i])) {
            throw Exception(fmt::format(
                "The filter radius must be positive and finite in both axes, but is ({}, {})",
                radius_.x(), radius_.y()));
        }
    }
}

template class ReconstructionFilterType<float>;

}  // namespace lumora
