#pragma once

#include <array>
#include <limits>
#include <memory>
#include <vector>

#include "core/property_set.h"
#include "corvane/rendering/intersector/brute_force_intersector.h"
#include "fuzz_input_file.h"
#include "math/ray.h"
#include "math/vector_types.h"
#include "pellux/rendering/intersector/embree_intersector.h"
#include "pellux/rendering/intersector/octree_intersector.h"
#include "pellux/rendering/shape/shape.h"

namespace lumora::fuzz {

// A few rays aimed at a loaded shape, as the render loop would send them: from the camera
// position the seed scenes use, along the axes through the centre of the shape's box, across
// its diagonal and out from its centre. Whatever a file holds (huge, tiny or non-finite
// coordinates) reaches the box and the ray-triangle code this way.
inline std::vector<Ray3f> rays_at(const AxisAlignedBoundingBox3f& box) {
    constexpr float infinity = std::numeric_limits<float>::infinity();
    const Point3f centre = 0.5f * (box.min_point + box.max_point);
    const Vector3f extent = box.max_point - box.min_point;
    std::vector<Ray3f> rays;
    rays.emplace_back(Point3f(0.f, 0.f, -4.f), Vector3f(0.f, 0.f, 1.f), 0.f, infinity);
    rays.emplace_back(Point3f(0.1f, 0.2f, -4.f), Vector3f(0.05f, 0.1f, 1.f), 1e-4f, infinity);
    for (int axis = 0; axis < 3; ++axis) {
        for (const float side : {-1.f, 1.f}) {
            Vector3f direction(0.f, 0.f, 0.f);
            direction[axis] = -side;
            Point3f origin = centre;
            origin[axis] += side * (extent[axis] + 1.f);
            rays.emplace_back(origin, direction, 0.f, infinity);
        }
    }
    rays.emplace_back(box.min_point - Vector3f(1.f, 1.f, 1.f), extent + Vector3f(2.f, 2.f, 2.f), 0.f, 1.f);
    rays.emplace_back(centre, Vector3f(0.3f, 0.5f, 0.8f), 1e-4f, infinity);
    return rays;
}

inline bool is_finite(const Ray3f& ray) {
    return ray.origin.array().isFinite().all() && ray.direction.array().isFinite().all();
}

// Sends the rays to the shape itself and to the acceleration structures built over it. Embree
// asserts on non-finite vertices and rays rather than refusing them: the mesh import refuses
// such vertices, and the render loop only ever sends finite rays, so Embree gets the finite
// ones too (a mesh the import lets through that Embree cannot take is a finding).
inline void intersect_a_few_rays(const std::shared_ptr<Shape3f>& shape) {
    const std::vector<Ray3f> rays = rays_at(shape->bounds());
    for (const Ray3f& ray : rays) {
        MediumEvent3f event;
        shape->intersect(ray, event);
    }
    const std::array<std::shared_ptr<Intersector3f>, 3> intersectors = {
        std::make_shared<BruteForceIntersector3f>(PropertySet()),
        std::make_shared<OctreeIntersector>(PropertySet()), std::make_shared<EmbreeIntersector>(PropertySet())};
    for (const auto& intersector : intersectors) {
        const bool finite_rays_only = intersector == intersectors.back();
        intersector->build_acceleration_structure({shape});
        for (const Ray3f& ray : rays) {
            if (!finite_rays_only || is_finite(ray)) {
                MediumEvent3f event;
                intersector->intersect(ray, event);
            }
        }
    }
}

}  // namespace lumora::fuzz
