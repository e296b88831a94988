/*
 * Declares the box filter, a constant-weight reconstruction filter; its float instantiation is
 * compiled in its source file and registered as "box".
 */
#pragma once

#include "pellux/rendering/reconstruction_filter.h"

namespace lumora {

template <typename T>
class BoxFilterType : public ReconstructionFilterType<T> {
public:
    explicit BoxFilterType(const PropertySet& properties);

    T evaluate(const PointType<T, 2>& offset) const override;
    void axis_terms(int axis, int first_pixel, int count, T sample, T* terms) const override;
};

extern template class BoxFilterType<float>;

void register_BoxFilter();

}  // namespace lumora
