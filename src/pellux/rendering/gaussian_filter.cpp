#include "pellux/rendering/gaussian_filter.h"

#include <cmath>
#include <locale>
#include <sstream>

#include <fmt/format.h>

#include "core/exception.h"
#include "core/object_factory.h"

namespace lumora {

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
    c_ = T(1) / std::sqrt(T(6.2831855f) * s * s);
    g_ = (s + s) * s;
    at_radius_x_ = gaussian(this->radius_.x());
    at_radius_y_ = gaussian(this->radius_.y());
    // The weight is largest at the centre. A bell too wide for its radius (or too
    // wide to have a height) shifts down to 0 there, and one too narrow has no
    // finite height: either way no sample would reach any pixel.
    const T centre = (gaussian(T(0)) - at_radius_y_) * (gaussian(T(0)) - at_radius_x_);
    if (!(centre > T(0)) || !std::isfinite(centre)) {
        throw Exception(fmt::format(
            "The Gaussian filter has no usable weight: standard deviation {} with radius ({}, {}) gives a "
            "weight of {} at the centre",
            standard_deviation_, this->radius_.x(), this->radius_.y(), centre));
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
