/*
 * Builds test geometry: triangle meshes are assembled in a MeshLists (single triangles, quads,
 * random triangle soups or icospheres) and then handed to make_mesh, while make_sphere builds
 * spheres from a transform and radius. add_triangle appends three new vertices for every triangle,
 * so meshes built with it share no vertices, whereas icosphere writes its own shared-vertex index
 * list. make_mesh takes the lists by value and moves every vector into the TriangleMesh3f.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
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

// With no argument the transform is a default-constructed Transform44f; make_mesh and make_sphere
// start their property sets here.
inline PropertySet transform_properties(const Transform44f& transform = Transform44f()) {
    PropertySet properties;
    properties.add_property("transform", transform);
    return properties;
}

// Each index list points into the attribute list above it; uv_indices is signed 32-bit while the
// other two are unsigned.
struct MeshLists {
    std::vector<Point3f> positions;
    std::vector<std::uint32_t> position_indices;
    std::vector<Normal3f> normals;
    std::vector<std::uint32_t> normal_indices;
    std::vector<Point2f> uvs;
    std::vector<std::int32_t> uv_indices;

    void add_triangle(const Point3f& a, const Point3f& b, const Point3f& c) {
        // Indices start at the current vertex count, so each triangle gets three vertices of its
        // own; e.g. the second triangle added gets indices 3, 4, 5.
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
        // Both triangles share the diagonal a to c and keep the winding a, b, c given by edge_u
        // then edge_v; the quad adds six vertices, since add_triangle never reuses any.
        add_triangle(a, b, c);
        add_triangle(a, c, d);
    }
};

// An lvalue argument is copied into lists, so the caller's MeshLists stays intact; only the copy
// is moved from.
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
    // Centres lie in [-1, 1) on each axis and each vertex is offset by up to size on each axis, so
    // vertices may lie up to size outside that cube.
    std::uniform_real_distribution<float> offset(-size, size);
    MeshLists lists;
    for (int i = 0; i < count; ++i) {
        const Point3f centre(coordinate(rng), coordinate(rng), coordinate(rng));
        lists.add_triangle(Point3f(centre + Vector3f(offset(rng), offset(rng), offset(rng))),
                           Point3f(centre + Vector3f(offset(rng), offset(rng), offset(rng))),
                           Point3f(centre + Vector3f(offset(rng), offset(rng), offset(rng))));
        // Normals are indexed per corner as 3 * i + corner, matching that corner's position index;
        // adding 2 to z puts z in [1, 3), so each normal leans towards +z and is never zero-length
        // before normalising.
        for (int corner = 0; corner < 3; ++corner) {
            lists.normals.push_back(Normal3f(
                Vector3f(coordinate(rng), coordinate(rng), coordinate(rng) + 2.f).normalized()));
            lists.normal_indices.push_back(static_cast<std::uint32_t>(3 * i + corner));
        }
    }
    return lists;
}

// A closed icosphere around `centre`: the icosahedron with each triangle split into four
// `subdivisions` times, vertices pushed onto the sphere in double and rounded once, every vertex
// shared by the triangles around it, consistently wound.
inline MeshLists icosphere(int subdivisions, double radius, const Eigen::Vector3d& centre = Eigen::Vector3d::Zero()) {
    // g is the golden ratio; the twelve points below are the icosahedron's vertices, moved onto
    // the unit sphere by the loop that follows.
    const double g = (1.0 + std::sqrt(5.0)) / 2.0;
    std::vector<Eigen::Vector3d> vertices = {{-1, g, 0}, {1, g, 0}, {-1, -g, 0}, {1, -g, 0}, {0, -1, g}, {0, 1, g},
                                             {0, -1, -g}, {0, 1, -g}, {g, 0, -1}, {g, 0, 1}, {-g, 0, -1}, {-g, 0, 1}};
    // Sixty indices, i.e. twenty triangles.
    std::vector<std::uint32_t> faces = {0, 11, 5, 0, 5, 1, 0, 1, 7, 0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4,
                                        11, 10, 2, 10, 7, 6, 7, 1, 8, 3, 9, 4, 3, 4, 2, 3, 2, 6, 3, 6, 8,
                                        3, 8, 9, 4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1};
    for (auto& v : vertices) {
        v.normalize();
    }
    for (int level = 0; level < subdivisions; ++level) {
        // Rebuilt every level: midpoints are keyed by the unordered vertex pair, so the two
        // triangles sharing an edge get one shared new vertex and the mesh stays closed.
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> midpoints;
        const auto midpoint = [&](std::uint32_t a, std::uint32_t b) {
            const auto key = std::minmax(a, b);
            // try_emplace stores the index the new vertex will have; the vertex is pushed only
            // when the key is new, so that index equals its position in vertices.
            const auto [it, added] = midpoints.try_emplace(key, static_cast<std::uint32_t>(vertices.size()));
            if (added) {
                // Normalising puts the midpoint back on the unit sphere.
                vertices.push_back((vertices[a] + vertices[b]).normalized());
            }
            return it->second;
        };
        std::vector<std::uint32_t> finer;
        for (std::size_t f = 0; f < faces.size(); f += 3) {
            const std::uint32_t a = faces[f];
            const std::uint32_t b = faces[f + 1];
            const std::uint32_t c = faces[f + 2];
            const std::uint32_t ab = midpoint(a, b);
            const std::uint32_t bc = midpoint(b, c);
            const std::uint32_t ca = midpoint(c, a);
            // Each triangle becomes three corner triangles plus the middle one, all with the
            // parent's winding; faces grow from 20 to 80 to 320 and vertices from 12 to 42 to 162.
            finer.insert(finer.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
        }
        faces = std::move(finer);
    }
    MeshLists lists;
    for (const auto& v : vertices) {
        // Scaling and offset happen in double and each coordinate is rounded to float only here;
        // no normals or uvs are filled in.
        lists.positions.push_back(Point3f((centre + radius * v).cast<float>()));
    }
    lists.position_indices = std::move(faces);
    return lists;
}

// A value-initialised event.
inline MediumEvent3f fresh_event() {
    return MediumEvent3f{};
}

}  // namespace lumora::test
