#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/property_set.h"
#include "math/transform.h"
#include "math/vector_types.h"
#include "pellux/rendering/shape/shape.h"
#include "pellux/rendering/shape/sphere.h"
#include "pellux/rendering/shape/triangle_mesh.h"
#include "support/transforms.h"

namespace lumora::test {

inline PropertySet transform_properties(const Transform44f& transform = Transform44f()) {
    PropertySet properties;
    properties.add_property("transform", transform);
    return properties;
}

struct MeshLists {
    std::vector<Point3f> positions;
    std::vector<std::uint32_t> position_indices;
    std::vector<Normal3f> normals;
    std::vector<std::uint32_t> normal_indices;
    std::vector<Point2f> uvs;
    std::vector<std::int32_t> uv_indices;

    void add_triangle(const Point3f& a, const Point3f& b, const Point3f& c) {
        const auto base = static_cast<std::uint32_t>(positions.size());
        positions.insert(positions.end(), {a, b, c});
        position_indices.insert(position_indices.end(), {base, base + 1, base + 2});
    }

    // An axis-aligned square as two triangles: corner + s * edge_u + t * edge_v, s, t in [0, 1].
    void add_quad(const Point3f& corner, const Vector3f& edge_u, const Vector3f& edge_v) {
        const Point3f a = corner;
        const Point3f b = Point3f(corner + edge_u);
        const Point3f c = Point3f(corner + edge_u + edge_v);
        const Point3f d = Point3f(corner + edge_v);
        add_triangle(a, b, c);
        add_triangle(a, c, d);
    }
};

inline std::shared_ptr<TriangleMesh3f> make_mesh(MeshLists lists,
                                                 const Transform44f& transform = Transform44f()) {
    return std::make_shared<TriangleMesh3f>(transform_properties(transform), std::move(lists.positions),
                                            std::move(lists.position_indices), std::move(lists.normals),
                                            std::move(lists.normal_indices), std::move(lists.uvs),
                                            std::move(lists.uv_indices));
}

inline std::shared_ptr<Sphere3f> make_sphere(const Transform44f& transform, float radius) {
    PropertySet properties = transform_properties(transform);
    properties.add_property("radius", radius);
    return std::make_shared<Sphere3f>(properties);
}

// Small random triangles in [-1, 1]^3 with random unit vertex normals.
inline MeshLists random_triangles(std::mt19937& rng, int count, float size = 0.4f) {
    std::uniform_real_distribution<float> coordinate(-1.f, 1.f);
    std::uniform_real_distribution<float> offset(-size, size);
    MeshLists lists;
    for (int i = 0; i < count; ++i) {
        const Point3f centre(coordinate(rng), coordinate(rng), coordinate(rng));
        lists.add_triangle(Point3f(centre + Vector3f(offset(rng), offset(rng), offset(rng))),
                           Point3f(centre + Vector3f(offset(rng), offset(rng), offset(rng))),
                           Point3f(centre + Vector3f(offset(rng), offset(rng), offset(rng))));
        for (int corner = 0; corner < 3; ++corner) {
            lists.normals.push_back(Normal3f(
                Vector3f(coordinate(rng), coordinate(rng), coordinate(rng) + 2.f).normalized()));
            lists.normal_indices.push_back(static_cast<std::uint32_t>(3 * i + corner));
        }
    }
    return lists;
}

inline MediumEvent3f fresh_event() {
    return MediumEvent3f{};
}

}  // namespace lumora::test
