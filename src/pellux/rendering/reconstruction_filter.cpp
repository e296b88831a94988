#include "pellux/rendering/reconstruction_filter.h"

#include <cmath>

#include <fmt/format.h>

#include "core/exception.h"

namespace lumora {

template <typename T>
ReconstructionFilterType<T>::ReconstructionFilterType(const PropertySet& properties)
    : radius_(properties.get_property<VectorType<T, 2>>("radius", VectorType<T, 2>(T(2), T(2)))) {
    // The weights divide by the radius and the film widens tiles by it: a radius
    // out of these bounds leaves pixels without weight or gives non-finite weights (a
    // black or NaN image) instead of a filtered one. NaN fails both comparisons.
    for (int i = 0; i < 2; ++i) {
        if (!(radius_[i] >= kMinRadius && radius_[i] <= kMaxRadius)) {
            throw Exception(fmt::format(
                "The filter radius must be positive and finite in both axes, from {} to {} pixels (a sample lies "
                "up to half a pixel from the centre of its pixel), but is ({}, {})",
                kMinRadius, kMaxRadius, radius_.x(), radius_.y()));
        }
    }
}

template class ReconstructionFilterType<float>;

}  // namespace lumora
