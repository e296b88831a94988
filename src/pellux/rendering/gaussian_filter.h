#pragma once

#include <cmath>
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
    void axis_terms(int axis, int first_pixel, int count, T sample, T* terms) const override;
    std::string to_string() const override;

    T standard_deviation_;

private:
    // exp(-(t * t) / g) * c is the Gaussian at t; its values at the radius are
    // the same for every evaluation, so they are computed once.
    T c_;
    T g_;
    T at_radius_x_;
    T at_radius_y_;

    T gaussian(T t) const { return std::exp(-(t * t) / g_) * c_; }
};

extern template class GaussianFilterType<float>;

void register_GaussianFilter();

}  // namespace lumora
