/*
 * A separable tent filter: each axis weight falls linearly from 1 at the centre to 0 at the
 * radius.
 */
#include "pellux/rendering/tent_filter.h"

#include <cmath>

#include "core/object_factory.h"

namespace lumora {

template <typename T>
TentFilterType<T>::TentFilterType(const PropertySet& properties)
    : ReconstructionFilterType<T>(properties) {
    this->weight_divisor_ = this->radius_.x() * this->radius_.y();
}

template <typename T>
T TentFilterType<T>::evaluate(const PointType<T, 2>& offset) const {
    const T rx = this->radius_.x();
    const T ry = this->radius_.y();
    const T ax = std::abs(offset.x() / rx);
    const T ay = std::abs(offset.y() / ry);
    const T a = ax < T(1) ? T(1) - ax : T(0);
    const T b = ay < T(1) ? T(1) - ay : T(0);
    // Each axis integrates to its radius, so dividing by rx * ry gives unit total weight: radius
    // (2, 2) and offset (1, 0) give 0.5 * 1 / 4 = 0.125.
    return b * a / (rx * ry);
}

template <typename T>
void TentFilterType<T>::axis_terms(int axis, int first_pixel, int count, T sample, T* terms) const {
    const T r = this->radius_[axis];
    for (int k = 0; k < count; ++k) {
        // Terms at pixel centres, not divided by the radius: first_pixel 3, sample 4.2 and radius
        // 1 give 0.3 and 0.7.
        const T a = std::abs(((static_cast<T>(first_pixel + k) + T(0.5)) - sample) / r);
        terms[k] = a < T(1) ? T(1) - a : T(0);
    }
}

template <typename T>
std::string TentFilterType<T>::to_string() const {
    return "TentFilter";
}

template class TentFilterType<float>;

void register_TentFilter() {
    ObjectFactoryType::instance().register_class<TentFilterType<float>>("tent");
}

}  // namespace lumora
