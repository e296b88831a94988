#include "pellux/rendering/box_filter.h"

#include <cmath>

#include "core/object_factory.h"

namespace lumora {

template <typename T>
BoxFilterType<T>::BoxFilterType(const PropertySet& properties)
    : ReconstructionFilterType<T>(properties) {}

template <typename T>
T BoxFilterType<T>::evaluate(const PointType<T, 2>& offset) const {
    const T rx = this->radius_.x();
    const T ry = this->radius_.y();
    const bool inside = std::abs(offset.x() / rx) < T(1) && std::abs(offset.y() / ry) < T(1);
    return (inside ? T(1) : T(0)) / (rx * ry);
}

template class BoxFilterType<float>;

void register_BoxFilter() {
    ObjectFactoryType::instance().register_class<BoxFilterType<float>>("box");
}

}  // namespace lumora
