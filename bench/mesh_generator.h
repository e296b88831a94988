#pragma once

// Generated meshes and rays for the intersector benchmarks.

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "math/aabb.h"
#include "math/ray.h"
#include "math/vector_types.h"

namespace lumora::bench {

struct GeneratedMesh {
    std::vector<Point3f> positions;
    std::vector<std::uint32_t> position_indices;
    AxisAlignedBoundingBox3f bounds;

    std::size_t triangle_count() const { return position_indices.size() / 3; }
};

// A closed, bumpy sphere of about the given radius with close to `target_triangles` triangles: the six
// faces of a cube, each an n x n grid of quads, pushed out onto the sphere and displaced along
// the radius. No poles, so no vertex is shared by more than six triangles.
inline GeneratedMesh make_bumpy_sphere(std::size_t target_triangles, float radius = 1.f) {
    const auto n = static_cast<std::uint32_t>(
        std::max(1.0, std::round(std::sqrt(static_cast<double>(target_triangles) / 12.0))));
    GeneratedMesh mesh;
    mesh.positions.reserve(6u * (n + 1) * (n + 1));
    mesh.position_indices.reserve(6u * n * n * 6);
    Point3f lo = Point3f::Constant(std::numeric_limits<float>::infinity());
    Point3f hi = Point3f::Constant(-std::numeric_limits<float>::infinity());
    for (int face = 0; face < 6; ++face) {
        const int axis = face / 2;
        const float sign = face % 2 == 0 ? 1.f : -1.f;
        const auto base = static_cast<std::uint32_t>(mesh.positions.size());
        for (std::uint32_t i = 0; i <= n; ++i) {
            for (std::uint32_t j = 0; j <= n; ++j) {
                Vector3f c;
                c[axis] = sign;
                c[(axis + 1) % 3] = 2.f * static_cast<float>(i) / static_cast<float>(n) - 1.f;
                c[(axis + 2) % 3] = 2.f * static_cast<float>(j) / static_cast<float>(n) - 1.f;
                const Vector3f d = c.normalized();
                const float bump = 1.f + 0.05f * std::sin(9.f * d.x()) * std::sin(11.f * d.y()) *
                                             std::sin(13.f * d.z() + 1.f);
                const Point3f p(d * (radius * bump));
                mesh.positions.push_back(p);
                lo = lo.cwiseMin(p);
                hi = hi.cwiseMax(p);
            }
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            for (std::uint32_t j = 0; j < n; ++j) {
                const std::uint32_t a = base + i * (n + 1) + j;
                const std::uint32_t b = a + n + 1;
                mesh.position_indices.insert(mesh.position_indices.end(), {a, b, b + 1, a, b + 1, a + 1});
            }
        }
    }
    mesh.bounds = AxisAlignedBoundingBox3f(lo, hi);
    return mesh;
}

// Meshes that strain the octree's build, in the box [0, 100]^3. Kind 0: 100,000 small
// triangles (about 1 unit across) and 200 large ones spanning the box. Kind 1: 10,000 small
// triangles and 100,000 zero-area ones, each a needle with two equal corners reaching across the
// box.
inline GeneratedMesh make_adversarial_mesh(int kind) {
    std::mt19937 rng(5 + kind);
    std::uniform_real_distribution<float> coordinate(0.f, 100.f);
    std::uniform_real_distribution<float> offset(-0.5f, 0.5f);
    const auto anywhere = [&] { return Point3f(coordinate(rng), coordinate(rng), coordinate(rng)); };
    GeneratedMesh mesh;
    const auto add = [&mesh](const Point3f& a, const Point3f& b, const Point3f& c) {
        const auto base = static_cast<std::uint32_t>(mesh.positions.size());
        mesh.positions.insert(mesh.positions.end(), {a, b, c});
        mesh.position_indices.insert(mesh.position_indices.end(), {base, base + 1, base + 2});
    };
    const auto add_small = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const Point3f centre = anywhere();
            add(Point3f(centre + Vector3f(offset(rng), offset(rng), offset(rng))),
                Point3f(centre + Vector3f(offset(rng), offset(rng), offset(rng))),
                Point3f(centre + Vector3f(offset(rng), offset(rng), offset(rng))));
        }
    };
    if (kind == 0) {
        add_small(100'000);
        for (int i = 0; i < 200; ++i) {
            add(anywhere(), anywhere(), anywhere());
        }
    } else {
        add_small(10'000);
        for (int i = 0; i < 100'000; ++i) {
            const Point3f a = anywhere();
            add(a, a, anywhere());
        }
    }
    mesh.bounds = AxisAlignedBoundingBox3f(Point3f(0, 0, 0), Point3f(100, 100, 100));
    return mesh;
}

// The box of a mesh's corners.
inline void set_bounds(GeneratedMesh& mesh) {
    Point3f lo = Point3f::Constant(std::numeric_limits<float>::infinity());
    Point3f hi = Point3f::Constant(-std::numeric_limits<float>::infinity());
    for (const Point3f& p : mesh.positions) {
        lo = lo.cwiseMin(p);
        hi = hi.cwiseMax(p);
    }
    mesh.bounds = AxisAlignedBoundingBox3f(lo, hi);
}

// A closed tube along z, radius 1 and length 4, of `segments` segments around: each segment's
// side is two long thin triangles, and each end cap a fan of one sliver per segment around its
// centre (4 x segments triangles).
inline GeneratedMesh make_tube(std::uint32_t segments) {
    GeneratedMesh mesh;
    for (std::uint32_t i = 0; i < segments; ++i) {
        const double angle = 2.0 * 3.14159265358979323846 * i / segments;
        const auto x = static_cast<float>(std::cos(angle));
        const auto y = static_cast<float>(std::sin(angle));
        mesh.positions.insert(mesh.positions.end(), {Point3f(x, y, 0.f), Point3f(x, y, 4.f)});
    }
    const std::uint32_t centre = 2 * segments;
    mesh.positions.insert(mesh.positions.end(), {Point3f(0.f, 0.f, 0.f), Point3f(0.f, 0.f, 4.f)});
    for (std::uint32_t i = 0; i < segments; ++i) {
        const std::uint32_t a = 2 * i;
        const std::uint32_t b = 2 * ((i + 1) % segments);
        mesh.position_indices.insert(mesh.position_indices.end(),
                                     {a, b, b + 1, a, b + 1, a + 1, centre, b, a, centre + 1, a + 1, b + 1});
    }
    set_bounds(mesh);
    return mesh;
}

// `blades` grass blades as tall as the field is wide: one triangle each, a base 0.1 wide at a
// random point of the 100 x 100 field y = 0 and a tip 100 above it, leaning a little.
inline GeneratedMesh make_grass(std::uint32_t blades) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> field(0.f, 100.f);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    std::uniform_real_distribution<float> lean(-2.f, 2.f);
    GeneratedMesh mesh;
    for (std::uint32_t i = 0; i < blades; ++i) {
        const Point3f base(field(rng), 0.f, field(rng));
        const float angle = 6.2831853f * unit(rng);
        const Vector3f half_width(0.05f * std::cos(angle), 0.f, 0.05f * std::sin(angle));
        const auto first = static_cast<std::uint32_t>(mesh.positions.size());
        mesh.positions.insert(mesh.positions.end(), {Point3f(base - half_width), Point3f(base + half_width),
                                                     Point3f(base + Vector3f(lean(rng), 100.f, lean(rng)))});
        mesh.position_indices.insert(mesh.position_indices.end(), {first, first + 1, first + 2});
    }
    set_bounds(mesh);
    return mesh;
}

// A flat disc of radius 1 in the plane y = 0 made of `count` slivers around its centre.
inline GeneratedMesh make_disc_fan(std::uint32_t count) {
    GeneratedMesh mesh;
    mesh.positions.emplace_back(0.f, 0.f, 0.f);
    for (std::uint32_t i = 0; i < count; ++i) {
        const double angle = 2.0 * 3.14159265358979323846 * i / count;
        mesh.positions.emplace_back(static_cast<float>(std::cos(angle)), 0.f, static_cast<float>(std::sin(angle)));
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        mesh.position_indices.insert(mesh.position_indices.end(), {0u, 1 + i, 1 + (i + 1) % count});
    }
    set_bounds(mesh);
    return mesh;
}

// `count` needles that all start at the origin: each reaches out to a random point of the unit
// sphere and is 0.02 wide there.
inline GeneratedMesh make_shared_point(std::uint32_t count) {
    std::mt19937 rng(13);
    std::normal_distribution<float> gaussian;
    GeneratedMesh mesh;
    mesh.positions.emplace_back(0.f, 0.f, 0.f);
    for (std::uint32_t i = 0; i < count; ++i) {
        const Vector3f tip = Vector3f(gaussian(rng), gaussian(rng), gaussian(rng)).normalized();
        const Vector3f side = tip.cross(Vector3f(gaussian(rng), gaussian(rng), gaussian(rng))).normalized();
        const auto first = static_cast<std::uint32_t>(mesh.positions.size());
        mesh.positions.insert(mesh.positions.end(), {Point3f(tip), Point3f(tip + 0.02f * side)});
        mesh.position_indices.insert(mesh.position_indices.end(), {0u, first, first + 1});
    }
    set_bounds(mesh);
    return mesh;
}

// Rays from a sphere around the mesh's box, each aimed at a random point of a random triangle.
inline std::vector<Ray3f> make_rays_at_triangles(const GeneratedMesh& mesh, std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    std::normal_distribution<float> gaussian;
    const Vector3f size = mesh.bounds.max_point - mesh.bounds.min_point;
    const Point3f centre(mesh.bounds.min_point + 0.5f * size);
    std::vector<Ray3f> rays;
    rays.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Vector3f away = Vector3f(gaussian(rng), gaussian(rng), gaussian(rng)).normalized();
        const Point3f origin(centre + away * size.norm());
        const std::size_t triangle = rng() % mesh.triangle_count();
        float u = unit(rng);
        float v = unit(rng);
        if (u + v > 1.f) {
            u = 1.f - u;
            v = 1.f - v;
        }
        const Point3f& a = mesh.positions[mesh.position_indices[3 * triangle]];
        const Point3f& b = mesh.positions[mesh.position_indices[3 * triangle + 1]];
        const Point3f& c = mesh.positions[mesh.position_indices[3 * triangle + 2]];
        const Point3f target(a + u * (b - a) + v * (c - a));
        rays.emplace_back(origin, Vector3f((target - origin).normalized()), 0.f,
                          std::numeric_limits<float>::infinity());
    }
    return rays;
}

// Rays from outside the bounds (on a sphere around them, aimed at a random point inside) or
// from random points inside the bounds in random directions; unit directions, min_t 0.
inline std::vector<Ray3f> make_random_rays(const AxisAlignedBoundingBox3f& bounds, std::size_t count,
                                           bool from_outside, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    std::normal_distribution<float> gaussian;
    const Vector3f size = bounds.max_point - bounds.min_point;
    const Point3f centre(bounds.min_point + 0.5f * size);
    const auto inside = [&] {
        return Point3f(bounds.min_point + size.cwiseProduct(Vector3f(unit(rng), unit(rng), unit(rng))));
    };
    const auto random_direction = [&] {
        return Vector3f(Vector3f(gaussian(rng), gaussian(rng), gaussian(rng)).normalized());
    };
    std::vector<Ray3f> rays;
    rays.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (from_outside) {
            const Point3f origin(centre + random_direction() * size.norm());
            const Point3f target = inside();
            rays.emplace_back(origin, Vector3f((target - origin).normalized()), 0.f,
                              std::numeric_limits<float>::infinity());
        } else {
            rays.emplace_back(inside(), random_direction(), 0.f, std::numeric_limits<float>::infinity());
        }
    }
    return rays;
}

}  // namespace lumora::bench
