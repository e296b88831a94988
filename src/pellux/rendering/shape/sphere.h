#pragma once

#include "core/property_set.h"
#include "math/aabb.h"
#include "math/ray.h"
#include "math/vector_types.h"
#include "pellux/rendering/shape/shape.h"

namespace lumora {

// Nearest non-negative intersection of the ray origin + t * direction with the sphere;
// writes the point, t and the outward normal (for a positive radius). Returns false when
// the ray's line misses the sphere or both roots are negative; nothing is written then.
template <typename ScalarType, unsigned Dimension>
bool intersect_ray_n_sphere(const PointType<ScalarType, Dimension>& origin,
                            const VectorType<ScalarType, Dimension>& direction,
                            const PointType<ScalarType, Dimension>& centre, ScalarType radius,
                            PointType<ScalarType, Dimension>& point, ScalarType& t,
                            NormalType<ScalarType, Dimension>& normal);

// A sphere of radius "radius" (world units, unaffected by the transform's rotation and
// scale) centred at the image of the object-space origin.
template <typename ScalarType>
class Sphere : public ShapeType<ScalarType, 3> {
public:
    explicit Sphere(const PropertySet& properties);
    ~Sphere() override = default;

    // Not available for spheres: throws std::runtime_error "not implemented".
    AxisAlignedBoundingBoxType<ScalarType, 3> bounds() const override;

    bool intersect(const RayType<ScalarType, 3>& ray,
                   MediumEventType<ScalarType, 3>& event) const override;

    ScalarType radius() const { return radius_; }

private:
    ScalarType radius_;
};

using Sphere3f = Sphere<float>;

void register_Sphere3f();

}  // namespace lumora
