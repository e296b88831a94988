#include "pellux/rendering/sensor.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "core/exception.h"
#include "math/constants.h"
#include "pellux/rendering/shape/shape.h"

namespace lumora {
namespace {

constexpr double kDefaultNearClip = 0.1;
constexpr double kDefaultFarClip = 500.0;

std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Raster space to camera space (points on the near plane) for a camera-to-clip projection: to
// normalised device coordinates, y divided by the aspect ratio so that pixels are square and the
// horizontal field of view spans the film's width, then back through the projection.
template <typename T>
Transform44Type<T> raster_to_camera(const Transform44Type<T>& perspective, T width, T height) {
    typename Transform44Type<T>::Matrix44 aspect_scale = Transform44Type<T>::Matrix44::Identity();
    aspect_scale(1, 1) = T(1) / (width / height);
    Transform44Type<T> inverse_perspective;
    inverse_perspective.matrix = perspective.inverse;
    inverse_perspective.inverse = perspective.matrix;
    return inverse_perspective * Transform44Type<T>(aspect_scale) *
           raster_space_to_ndc(VectorType<T, 2>(width, height));
}

// The camera-space ray through a raster position: the unit direction towards its point on the
// near plane and the ray parameters at the two clip planes. `squared_length` is that of the
// near-plane point, by which the direction was normalised.
template <typename T>
struct CameraSpaceRay {
    VectorType<T, 3> direction;
    T min_t;
    T max_t;
    T squared_length;
};

template <typename T>
CameraSpaceRay<T> camera_space_ray(const Transform44Type<T>& sample_to_camera, T near_clip, T far_clip,
                                   const PointType<T, 2>& p) {
    const Eigen::Matrix<T, 4, 1> q =
        sample_to_camera.matrix * Eigen::Matrix<T, 4, 1>(p.x(), p.y(), T(0), T(1));
    const VectorType<T, 3> c(q.x() / q.w(), q.y() / q.w(), q.z() / q.w());
    const T s = c.z() * c.z() + c.y() * c.y() + c.x() * c.x();
    const VectorType<T, 3> d = s > T(0) ? VectorType<T, 3>(c / std::sqrt(s)) : c;
    const T inverse_z = T(1) / d.z();
    return {d, inverse_z * near_clip, inverse_z * far_clip, s};
}

// The film's corners and centre. The near-plane point is linear in the raster position and
// nearest the view axis at the centre, so these bound every ray the film asks for.
template <typename T>
std::array<PointType<T, 2>, 5> film_extremes(T width, T height) {
    return {PointType<T, 2>(T(0), T(0)), PointType<T, 2>(width, T(0)), PointType<T, 2>(T(0), height),
            PointType<T, 2>(width, height), PointType<T, 2>(width / T(2), height / T(2))};
}

// Whether every camera-space ray of the film can be traced: the near-plane point's squared length
// a normal float (a subnormal or zero one leaves the direction unnormalised, an overflowing one
// makes it zero or NaN), min_t finite and not negative, max_t a number (infinity is no far clip).
template <typename T>
bool gives_traceable_rays(T fov, T near_clip, T far_clip, T width, T height) {
    const Transform44Type<T> sample_to_camera =
        raster_to_camera(perspective(fov, near_clip, far_clip), width, height);
    for (const PointType<T, 2>& p : film_extremes(width, height)) {
        const CameraSpaceRay<T> ray = camera_space_ray(sample_to_camera, near_clip, far_clip, p);
        if (!(ray.squared_length >= std::numeric_limits<T>::min() &&
              ray.squared_length <= std::numeric_limits<T>::max()) ||
            !(ray.min_t >= T(0) && std::isfinite(ray.min_t)) || std::isnan(ray.max_t)) {
            return false;
        }
    }
    return true;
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

    near_clip_ = properties.get_property<T>("near_clip", T(kDefaultNearClip));
    far_clip_ = properties.get_property<T>("far_clip", T(kDefaultFarClip));
    focus_distance_ = properties.get_property<T>("focus_distance", far_clip_);

    if (near_clip_ <= T(0)) {
        throw Exception("The 'near_clip' parameter must be greater than zero!");
    }
    if (near_clip_ >= far_clip_) {
        throw Exception("Invalid parameters for near and far clip plane distance defined");
    }

    perspective_ = perspective(fov_, near_clip_, far_clip_);
    sample_to_camera_ = raster_to_camera(perspective_, width, height);

    // Extreme values pass the checks above and still overflow or underflow the projection: the
    // rays would be NaN, or not normalised. The property to blame is the field of view when the
    // default clip distances fail with it too, else the near clip distance when a far clip just
    // beyond it fails, else the far clip distance.
    if (!gives_traceable_rays(fov_, near_clip_, far_clip_, width, height)) {
        const char* property = "far_clip";
        if (!gives_traceable_rays(fov_, T(kDefaultNearClip), T(kDefaultFarClip), width, height)) {
            property = "fov";
        } else if (!gives_traceable_rays(fov_, near_clip_, T(2) * near_clip_, width, height)) {
            property = "near_clip";
        }
        throw Exception(fmt::format(
            "Property \"{}\" is out of range: the camera's rays would not be finite (fov {}, near_clip {}, "
            "far_clip {})",
            property, fov, near_clip_, far_clip_));
    }
}

template <typename T, unsigned N>
RayType<T, N> SensorType<T, N>::generate_ray(const PointType<T, 2>& p) const {
    const CameraSpaceRay<T> ray = camera_space_ray(sample_to_camera_, near_clip_, far_clip_, p);
    const auto& camera_to_world = transform_.inverse;
    const PointType<T, 3> origin(camera_to_world(0, 3), camera_to_world(1, 3), camera_to_world(2, 3));
    const VectorType<T, 3> direction(camera_to_world.template topLeftCorner<3, 3>() * ray.direction);
    return RayType<T, N>(origin, direction, ray.min_t, ray.max_t);
}

template <typename T, unsigned N>
void SensorType<T, N>::require_traceable_transform() const {
    const T width = static_cast<T>(film_->size_.x());
    const T height = static_cast<T>(film_->size_.y());
    for (const PointType<T, 2>& p : film_extremes(width, height)) {
        const RayType<T, N> ray = generate_ray(p);
        if (!is_traceable_point(ray.origin)) {
            // Adding 0 turns the -0 an inverse may hold into 0 for the message.
            throw Exception(fmt::format(
                "<sensor>: property \"transform\": the camera position ({}, {}, {}) is not finite or beyond "
                "the largest coordinate magnitude {} that shapes are held to",
                ray.origin.x() + T(0), ray.origin.y() + T(0), ray.origin.z() + T(0), kLargestShapeCoordinate));
        }
        if (!is_traceable_point(PointType<T, 3>(ray.direction))) {
            throw Exception(fmt::format(
                "<sensor>: property \"transform\": it stretches the camera's ray directions beyond the "
                "largest coordinate magnitude {} that shapes are held to",
                kLargestShapeCoordinate));
        }
    }
}

template class SensorType<float, 3>;

}  // namespace lumora
