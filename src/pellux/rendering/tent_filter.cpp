#include "pellux/rendering/tent_filter.h"

#include <cmath>

#include "core/object_factory.h"

namespace lumora {

template <typename T>
TentFilterType<T>::TentFilterType(const PropertySet& properties)
    : ReconstructionFilterType<T>(properties) {}

template <typename T>
T TentFilterType<T>::evaluate(const PointType<T, 2>& offset) const {
    const T rx = this->radius_.x();
    const T ry = this->radius_.y();
    const T ax = std::abs(offset.x() / rx);
    const T ay = std::abs(offset.y() / ry);
    const T a = ax < T(1) ? T(1) - ax : T(0);
    const T b = ay < T(1) ? T(1) - ay : T(0);
    return b * a / (rx * ry);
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
