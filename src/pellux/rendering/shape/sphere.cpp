/*
 * Implements the sphere shape: a quadratic ray-sphere test, a constructor that checks where the
 * centre lands, and an intersect that fills the hit record. The centre is the transform's image of
 * the object-space origin, and it is recomputed on every intersect call. The radius is used as
 * given. intersect runs intersect_ray_n_sphere, discards a root outside the ray's range, then
 * builds both frames from the normal. register_Sphere3f makes the class available to the object
 * factory under the name "sphere".
 */
#include "pellux/rendering/shape/sphere.h"

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "core/exception.h"
#include "core/object_factory.h"
#include "math/onb.h"

namespace lumora {

template <typename ScalarType, unsigned Dimension>
bool intersect_ray_n_sphere(const PointType<ScalarType, Dimension>& origin,
                            const VectorType<ScalarType, Dimension>& direction,
                            const PointType<ScalarType, Dimension>& centre, ScalarType radius,
                            PointType<ScalarType, Dimension>& point, ScalarType& t,
                            NormalType<ScalarType, Dimension>& normal) {
    // Solves |oc + t d|^2 = r^2 as a t^2 + b t + k = 0.
    const VectorType<ScalarType, Dimension> oc = origin - centre;
    const ScalarType a = direction.dot(direction);
    const ScalarType b = ScalarType(2) * direction.dot(oc);
    const ScalarType k = oc.dot(oc) - radius * radius;
    // Example: origin (0,0,-5), direction (0,0,1), centre at the origin, radius 1. Then oc =
    // (0,0,-5), a = 1, b = -10, k = 24, and the discriminant is 100 - 96 = 4.
    const ScalarType discriminant = b * b - (ScalarType(4) * a) * k;
    if (discriminant < ScalarType(0)) {
        return false;
    }

    // The roots in double precision: the difference -b - s cancels badly in single.
    const double s = std::sqrt(static_cast<double>(discriminant));
    const double two_a = static_cast<double>(ScalarType(2) * a);
    // With the example, s = 2 and two_a = 2, so t0 = (10 + 2) / 2 = 6 and t1 = (10 - 2) / 2 = 4.
    // t0 is the '+' root.
    const auto t0 = static_cast<ScalarType>((-static_cast<double>(b) + s) / two_a);
    const auto t1 = static_cast<ScalarType>((-static_cast<double>(b) - s) / two_a);

    ScalarType root;
    // Both roots negative means the sphere lies behind the origin. Both non-negative gives the
    // smaller, so 4 in the example. Mixed signs means the origin is inside, and the non-negative
    // root is taken; an origin at the centre with a unit direction and radius 1 gives +1.
    if (t0 < ScalarType(0) && t1 < ScalarType(0)) {
        return false;
    } else if (t0 >= ScalarType(0) && t1 >= ScalarType(0)) {
        root = t1 <= t0 ? t1 : t0;
    } else {
        root = t0 >= ScalarType(0) ? t0 : t1;
    }

    t = root;
    point = origin + root * direction;
    // |point - centre| equals the radius, so this yields a unit normal. In the example it is
    // (0,0,-1), facing the ray.
    normal = (point - centre) * (ScalarType(1) / radius);
    return true;
}

template bool intersect_ray_n_sphere<float, 3>(const Point3f&, const Vector3f&, const Point3f&, float,
                                                Point3f&, float&, Normal3f&);

template <typename ScalarType>
Sphere<ScalarType>::Sphere(const PropertySet& properties)
    : ShapeType<ScalarType, 3>(properties),
      radius_(properties.get_property<ScalarType>("radius")) {
    // Only the centre is taken from the transform; a bottom row that divides it by zero, or a
    // centre beyond what can be traced, would lose the sphere.
    const PointType<ScalarType, 3> centre = this->transform_ * PointType<ScalarType, 3>(0, 0, 0);
    // A centre that is NaN, infinite or beyond kLargestShapeCoordinate in any coordinate is
    // refused here.
    if (!is_traceable_point(centre)) {
        throw Exception(fmt::format(
            "{}: property \"transform\": the sphere's centre ({}, {}, {}) is not finite or beyond the largest "
            "coordinate magnitude {}",
            describe_shape(properties), centre.x(), centre.y(), centre.z(), kLargestShapeCoordinate));
    }
}

template <typename ScalarType>
AxisAlignedBoundingBoxType<ScalarType, 3> Sphere<ScalarType>::bounds() const {
    throw std::runtime_error("not implemented");
}

template <typename ScalarType>
bool Sphere<ScalarType>::intersect(const RayType<ScalarType, 3>& ray,
                                   MediumEventType<ScalarType, 3>& event) const {
    // The centre is taken from the transform on each call rather than stored.
    const PointType<ScalarType, 3> centre = this->transform_ * PointType<ScalarType, 3>(0, 0, 0);
    const bool hit = intersect_ray_n_sphere<ScalarType, 3>(ray.origin, ray.direction, centre, radius_,
                                                           event.p, event.t, event.geo_frame.n);
    // The nearer non-negative root alone decides: a root below min_t is a miss even when
    // the farther one lies in range.
    if (!hit || !(ray.min_t <= event.t && event.t <= ray.max_t)) {
        return false;
    }
    // The tangents come from the hit normal, and the shading frame is a plain copy of the
    // geometric one.
    branchless_onb(event.geo_frame.n, event.geo_frame.s, event.geo_frame.t);
    event.sh_frame = event.geo_frame;
    event.shape = this;
    return true;
}

template class Sphere<float>;

void register_Sphere3f() {
    // The name "sphere" is the key under which the factory creates this class.
    ObjectFactoryType::instance().register_class<Sphere<float>>("sphere");
}

}  // namespace lumora
