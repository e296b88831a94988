#include "pellux/rendering/gaussian_filter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <sstream>

#include <fmt/format.h>

#include "core/exception.h"
#include "core/object_factory.h"
#include "pellux/rendering/sample_position.h"

namespace lumora {

namespace {

// Positive floats order as their bit patterns do, so a search over the patterns finds
// the exact float where a property of them changes.
std::uint32_t bits_of(float value) { return std::bit_cast<std::uint32_t>(value); }
float float_of(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// The first of the floats from `from` to `to` (either order) for which `holds` is true,
// given that it is false at `from` and true at `to` and changes once in between.
template <typename Predicate>
float boundary(float from, float to, Predicate holds) {
    std::uint32_t outside = bits_of(from);
    std::uint32_t inside = bits_of(to);
    while (outside + 1 != inside && inside + 1 != outside) {
        const std::uint32_t middle = outside / 2 + inside / 2 + (outside % 2 + inside % 2) / 2;
        (holds(float_of(middle)) ? inside : outside) = middle;
    }
    return float_of(inside);
}

}  // namespace

template <typename T>
T GaussianFilterType<T>::corner_weight(T standard_deviation, const VectorType<T, 2>& radius) {
    const T c = height(standard_deviation);
    const T g = spread(standard_deviation);
    const T at_offset = bell(T(kLargestSampleOffset), c, g);
    T weight = T(1);
    for (int axis = 1; axis >= 0; --axis) {
        const T term = at_offset - bell(radius[axis], c, g);
        weight *= term > T(0) ? term : T(0);
    }
    return weight;
}

template <typename T>
bool GaussianFilterType<T>::weighs_every_sample(T standard_deviation, const VectorType<T, 2>& radius) {
    const T weight = corner_weight(standard_deviation, radius);
    return weight >= std::numeric_limits<T>::min() && std::isfinite(weight);
}

template <typename T>
std::optional<std::pair<T, T>> GaussianFilterType<T>::standard_deviation_range(const VectorType<T, 2>& radius) {
    const auto usable = [&radius](T s) { return weighs_every_sample(s, radius); };
    // The usable deviations are one interval: a bell starts to weigh the corner once it
    // is wide enough not to underflow there and stops once it is so wide that its value
    // at the corner rounds to its value at the radius. Its ends are found on a grid of
    // eight steps an octave over every width a float radius can ask for, then exactly.
    constexpr int kStepsPerOctave = 8;
    constexpr int kFirstStep = -30 * kStepsPerOctave;
    constexpr int kLastStep = 70 * kStepsPerOctave;
    const auto at_step = [](int step) { return std::exp2(static_cast<T>(step) / kStepsPerOctave); };
    int first = kLastStep + 1;
    int last = kFirstStep - 1;
    for (int step = kFirstStep; step <= kLastStep; ++step) {
        if (usable(at_step(step))) {
            first = std::min(first, step);
            last = step;
        }
    }
    if (first > last) {
        return std::nullopt;
    }
    const T smallest = first == kFirstStep ? at_step(first) : boundary(at_step(first - 1), at_step(first), usable);
    const T largest = last == kLastStep ? at_step(last) : boundary(at_step(last + 1), at_step(last), usable);
    return std::make_pair(smallest, largest);
}

template <typename T>
GaussianFilterType<T>::GaussianFilterType(const PropertySet& properties)
    : ReconstructionFilterType<T>(properties),
      standard_deviation_(properties.get_property<T>("standard_deviation", T(0.5))) {
    if (!(standard_deviation_ > T(0))) {
        throw Exception(fmt::format(
            "The Gaussian filter's standard deviation must be greater than zero, but is {}",
            standard_deviation_));
    }
    const T s = standard_deviation_;
    c_ = height(s);
    g_ = spread(s);
    at_radius_x_ = gaussian(this->radius_.x());
    at_radius_y_ = gaussian(this->radius_.y());
    // A sample near the corner of its pixel must weigh in it, or pixels whose samples
    // all fell near their edges stay black (a bell too narrow underflows there) and a
    // weight sum below the smallest normal float has no finite reciprocal.
    if (!weighs_every_sample(s, this->radius_)) {
        const auto range = standard_deviation_range(this->radius_);
        if (!range) {
            throw Exception(fmt::format(
                "The Gaussian filter with radius ({}, {}) cannot weigh a sample at the corner of its pixel "
                "with any standard deviation (it is {}): a larger radius can",
                this->radius_.x(), this->radius_.y(), standard_deviation_));
        }
        throw Exception(fmt::format(
            "The Gaussian filter's standard deviation must be from {} to {} with radius ({}, {}), so that "
            "a sample at the corner of its pixel still weighs in it, but is {}",
            range->first, range->second, this->radius_.x(), this->radius_.y(), standard_deviation_));
    }
}

template <typename T>
T GaussianFilterType<T>::evaluate(const PointType<T, 2>& offset) const {
    const T x = offset.x();
    const T y = offset.y();
    const T rx = this->radius_.x();
    const T ry = this->radius_.y();
    // Negative offsets beyond the radius end at 0 through the clamping below.
    if (x > rx || y > ry) {
        return T(0);
    }
    T gx = gaussian(x) - at_radius_x_;
    T gy = gaussian(y) - at_radius_y_;
    if (!(gx > T(0))) {
        gx = T(0);
    }
    if (!(gy > T(0))) {
        gy = T(0);
    }
    return gy * gx;
}

template <typename T>
void GaussianFilterType<T>::axis_terms(int axis, int first_pixel, int count, T sample, T* terms) const {
    const T r = this->radius_[axis];
    const T at_radius = axis == 0 ? at_radius_x_ : at_radius_y_;
    for (int k = 0; k < count; ++k) {
        const T t = (static_cast<T>(first_pixel + k) + T(0.5)) - sample;
        // Beyond the radius on the positive side the whole weight is 0, as in evaluate.
        const T g = t > r ? T(0) : gaussian(t) - at_radius;
        terms[k] = g > T(0) ? g : T(0);
    }
}

template <typename T>
std::string GaussianFilterType<T>::to_string() const {
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << "GaussianFilter_standard_deviation_" << standard_deviation_ << "_radius_"
           << this->radius_.x() << "_" << this->radius_.y();
    return stream.str();
}

template class GaussianFilterType<float>;

void register_GaussianFilter() {
    ObjectFactoryType::instance().register_class<GaussianFilterType<float>>("gaussian");
}

}  // namespace lumora
