#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "pellux/rendering/reconstruction_filter.h"

namespace lumora {

// A Gaussian truncated at the radius and shifted down to reach 0 there.
template <typename T>
class GaussianFilterType : public ReconstructionFilterType<T> {
public:
    // Reads "standard_deviation" (default 0.5); a value that is not positive, or outside
    // standard_deviation_range for the radius, is refused.
    explicit GaussianFilterType(const PropertySet& properties);

    // The standard deviations, smallest and largest, with which the filter of this radius
    // weighs every sample in the pixel it was taken in: a sample at the pixel's corner
    // (kLargestSampleOffset on both axes) gets a weight of at least the smallest normal
    // float, so that the pixel's weight sum and its reciprocal are finite and positive.
    // Too narrow a bell underflows there, too wide a one is not told from its value at
    // the radius. Nothing when no standard deviation does.
    static std::optional<std::pair<T, T>> standard_deviation_range(const VectorType<T, 2>& radius);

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

    T gaussian(T t) const { return bell(t, c_, g_); }

    static T bell(T t, T c, T g) { return std::exp(-(t * t) / g) * c; }
    static T height(T standard_deviation) { return T(1) / std::sqrt(T(6.2831855f) * standard_deviation * standard_deviation); }
    static T spread(T standard_deviation) { return (standard_deviation + standard_deviation) * standard_deviation; }
    // The weight of a sample at the corner of its pixel, computed as evaluate computes it.
    static T corner_weight(T standard_deviation, const VectorType<T, 2>& radius);
    static bool weighs_every_sample(T standard_deviation, const VectorType<T, 2>& radius);
};

extern template class GaussianFilterType<float>;

void register_GaussianFilter();

}  // namespace lumora
