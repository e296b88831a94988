/*
 * Box reconstruction filter: every offset strictly inside the radius rectangle gets the same
 * weight, in 2D or per axis, and the float instantiation is registered under "box".
 */
#include "pellux/rendering/box_filter.h"

#include <cmath>

#include "core/object_factory.h"

namespace lumora {

template <typename T>
BoxFilterType<T>::BoxFilterType(const PropertySet& properties)
    : ReconstructionFilterType<T>(properties) {
    this->weight_divisor_ = this->radius_.x() * this->radius_.y();
}

template <typename T>
T BoxFilterType<T>::evaluate(const PointType<T, 2>& offset) const {
    const T rx = this->radius_.x();
    const T ry = this->radius_.y();
    const bool inside = std::abs(offset.x() / rx) < T(1) && std::abs(offset.y() / ry) < T(1);
    // E.g. radius (0.5, 0.5) gives 4 inside; an offset exactly on the radius counts as outside.
    return (inside ? T(1) : T(0)) / (rx * ry);
}

template <typename T>
void BoxFilterType<T>::axis_terms(int axis, int first_pixel, int count, T sample, T* terms) const {
    const T r = this->radius_[axis];
    for (int k = 0; k < count; ++k) {
        const T offset = (static_cast<T>(first_pixel + k) + T(0.5)) - sample;
        // E.g. sample 3.2, r 0.5, first_pixel 2, count 3: centres 2.5, 3.5, 4.5 give terms 0, 1,
        // 0.
        terms[k] = std::abs(offset / r) < T(1) ? T(1) : T(0);
    }
}

template class BoxFilterType<float>;

void register_BoxFilter() {
    ObjectFactoryType::instance().register_class<BoxFilterType<float>>("box");
}

}  // namespace lumora
