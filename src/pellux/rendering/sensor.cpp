#include "pellux/rendering/sensor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "core/exception.h"
#include "math/constants.h"

namespace lumora {
namespace {

std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

template <typename T, unsigned N>
SensorType<T, N>::SensorType(const PropertySet& properties) {
    const auto& film_object = properties.get_property<std::shared_ptr<Object>>("film");
    film_ = std::dynamic_pointer_cast<Film>(film_object);
    if (!film_) {
        throw Exception(fmt::format("The camera's 'film' property must hold a film, but holds '{}'",
                                    film_object ? film_object->to_string() : std::string("nothing")));
    }

    const T width = static_cast<T>(film_->size_.x());
    const T height = static_cast<T>(film_->size_.y());
    const T aspect = width / height;

    if (properties.has_property("fov") && properties.has_property("focal_length")) {
        throw Exception(
            "Please specify either a focal length ('focal_length') or a field of view ('fov')!");
    }

    // The axis the field of view is measured along: 'x', 'y', or 0 when there is none. A
    // character rather than a string assigned from literals: GCC 12 reports a spurious
    // -Wrestrict in the inlined string assignment.
    char fov_axis = 0;
    T fov = T(0);
    if (properties.has_property("fov")) {
        fov = properties.get_property<T>("fov");
        const std::string requested = lower_case(properties.get_property<std::string>("fov_axis", "x"));
        if (requested == "x" || requested == "y") {
            fov_axis = requested.front();
        } else if (requested == "smaller") {
            fov_axis = aspect > T(1) ? 'y' : 'x';
        } else if (requested == "larger") {
            fov_axis = aspect > T(1) ? 'x' : 'y';
        }
    }

    T horizontal_fov;
    if (fov_axis == 'x') {
        horizontal_fov = fov;
    } else if (fov_axis == 'y') {
        horizontal_fov = static_cast<T>(2.0 * std::atan(aspect * std::tan(fov * kRadiansPerDegree<double> * 0.5)) *
                                        kDegreesPerRadian<double>);
    } else {
        throw std::runtime_error("Unsupported fov axis");
    }

    if (horizontal_fov <= T(0) || horizontal_fov >= T(180)) {
        throw Exception("The horizontal field of view must be in the range [0, 180]!");
    }
    fov_ = horizontal_fov * kRadiansPerDegree<T>;

    near_clip_ = properties.get_property<T>("near_clip", T(0.1));
    far_clip_ = properties.get_property<T>("far_clip", T(500));
    focus_distance_ = properties.get_property<T>("focus_distance", far_clip_);

    if (near_clip_ <= T(0)) {
        throw Exception("The 'near_clip' parameter must be greater than zero!");
    }
    if (near_clip_ >= far_clip_) {
        throw Exception("Invalid parameters for near and far clip plane distance defined");
    }

    perspective_ = perspective(fov_, near_clip_, far_clip_);

    typename Transform44Type<T>::Matrix44 aspect_scale = Transform44Type<T>::Matrix44::Identity();
    aspect_scale(1, 1) = T(1) / aspect;
    Transform44Type<T> inverse_perspective;
    inverse_perspective.matrix = perspective_.inverse;
    inverse_perspective.inverse = perspective_.matrix;
    sample_to_camera_ = inverse_perspective * Transform44Type<T>(aspect_scale) *
                        raster_space_to_ndc(VectorType<T, 2>(width, height));
}

template <typename T, unsigned N>
RayType<T, N> SensorType<T, N>::generate_ray(const PointType<T, 2>& p) const {
    const Eigen::Matrix<T, 4, 1> q =
        sample_to_camera_.matrix * Eigen::Matrix<T, 4, 1>(p.x(), p.y(), T(0), T(1));
    const VectorType<T, 3> c(q.x() / q.w(), q.y() / q.w(), q.z() / q.w());
    const T s = c.z() * c.z() + c.y() * c.y() + c.x() * c.x();
    const VectorType<T, 3> d = s > T(0) ? VectorType<T, 3>(c / std::sqrt(s)) : c;

    const auto& camera_to_world = transform_.inverse;
    const PointType<T, 3> origin(camera_to_world(0, 3), camera_to_world(1, 3), camera_to_world(2, 3));
    const VectorType<T, 3> direction(camera_to_world.template topLeftCorner<3, 3>() * d);
    const T inverse_z = T(1) / d.z();
    return RayType<T, N>(origin, direction, inverse_z * near_clip_, inverse_z * far_clip_);
}

template class SensorType<float, 3>;

}  // namespace lumora
