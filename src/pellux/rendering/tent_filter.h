/*
 * Declares the tent reconstruction filter, compiled for float in its source file, and
 * register_TentFilter, which makes it available to scenes under the name "tent".
 */
#pragma once

#include <string>

#include "pellux/rendering/reconstruction_filter.h"

namespace lumora {

template <typename T>
class TentFilterType : public ReconstructionFilterType<T> {
public:
    explicit TentFilterType(const PropertySet& properties);

    T evaluate(const PointType<T, 2>& offset) const override;
    void axis_terms(int axis, int first_pixel, int count, T sample, T* terms) const override;
    std::string to_string() const override;
};

extern template class TentFilterType<float>;

void register_TentFilter();

}  // namespace lumora
