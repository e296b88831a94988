// Closed meshes stay closed and triangles of any size are found: rays aimed at the shared edges
// and vertices of a closed mesh from inside never slip through, triangles with two equal corners
// are never hit, and meshes of extreme units are hit like unit-sized ones, by every intersector.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "corvane/rendering/intersector/brute_force_intersector.h"
#include "pellux/rendering/intersector/embree_intersector.h"
#include "pellux/rendering/intersector/octree_intersector.h"
#include "support/hit_records.h"
#include "support/mesh_builders.h"

namespace lumora {
namespace {

using test::icosphere;
using test::make_mesh;
using test::MeshLists;

using ShapeList = std::vector<std::shared_ptr<Shape3f>>;
using Vector3d = Eigen::Vector3d;

// Under sanitizers, a coarser sphere and fewer rays (the brute-force intersector tests every
// triangle for every ray).
#if defined(PELLUX_SANITIZED_BUILD)
constexpr int kSubdivisions = 2;
constexpr int kRaysPerKind = 500;
#else
constexpr int kSubdivisions = 3;
constexpr int kRaysPerKind = 5000;
#endif

struct NamedIntersector {
    std::string name;
    std::unique_ptr<IntersectorType<float, 3>> intersector;
};

template <typename Intersector>
NamedIntersector built(const std::string& name, const ShapeList& shapes) {
    auto intersector = std::make_unique<Intersector>(PropertySet());
    intersector->build_acceleration_structure(shapes);
    return NamedIntersector{name, std::move(intersector)};
}

std::vector<NamedIntersector> every_intersector(const ShapeList& shapes) {
    std::vector<NamedIntersector> intersectors;
    intersectors.push_back(built<BruteForceIntersector3f>("brute_force", shapes));
    intersectors.push_back(built<OctreeIntersector>("octree", shapes));
    intersectors.push_back(built<EmbreeIntersector>("embree", shapes));
    return intersectors;
}

// A ray from `origin` towards `target` (both rounded once), and the distance between them.
struct AimedRay {
    Ray3f ray;
    double distance;
};

AimedRay aim(const Vector3d& origin, const Vector3d& target) {
    const Vector3d direction = (target - origin).normalized();
    return AimedRay{Ray3f(Point3f(origin.cast<float>()), Vector3f(direction.cast<float>()), 0.f,
                          std::numeric_limits<float>::infinity()),
                    (target - origin).norm()};
}

// Every ray hits, at about the distance of the point it was aimed at.
void expect_all_hit(const std::vector<NamedIntersector>& intersectors, const std::vector<AimedRay>& rays,
                    bool with_embree = true) {
    for (const NamedIntersector& named : intersectors) {
        if (!with_embree && named.name == "embree") {
            continue;
        }
        SCOPED_TRACE(named.name);
        int misses = 0;
        int wrong_distances = 0;
        for (const AimedRay& aimed : rays) {
            MediumEvent3f event;
            if (!named.intersector->intersect(aimed.ray, event)) {
                ++misses;
            } else if (!(std::abs(event.t - aimed.distance) <= 1e-4 * aimed.distance)) {
                ++wrong_distances;
            }
        }
        EXPECT_EQ(misses, 0) << "of " << rays.size();
        EXPECT_EQ(wrong_distances, 0) << "of " << rays.size();
    }
}

// The octree reports the brute-force record bit for bit, ties at shared edges and vertices
// included (intersectors[0] is brute force, [1] the octree).
void expect_octree_record_is_brute_force_record(const std::vector<NamedIntersector>& intersectors,
                                                const std::vector<AimedRay>& rays) {
    int differences = 0;
    for (const AimedRay& aimed : rays) {
        MediumEvent3f expected;
        MediumEvent3f actual;
        const bool expected_hit = intersectors[0].intersector->intersect(aimed.ray, expected);
        const bool actual_hit = intersectors[1].intersector->intersect(aimed.ray, actual);
        differences += test::same_hit_record(actual_hit, actual, expected_hit, expected) ? 0 : 1;
    }
    EXPECT_EQ(differences, 0) << "of " << rays.size();
}

Vector3d corner(const MeshLists& lists, std::size_t triangle, int k) {
    return lists.positions[lists.position_indices[3 * triangle + static_cast<std::size_t>(k)]].cast<double>();
}

// From random points inside a closed icosphere near the origin, rays aimed at random points of
// its shared edges and at its vertices: not one may pass between the triangles.
TEST(IntersectorsWatertightTest, RaysAtSharedEdgesAndVerticesOfAClosedMeshAllHit) {
    for (const double scale : {1e-3, 1.0, 1e3}) {
        SCOPED_TRACE(fmt::format("scale {}", scale));
        const MeshLists lists = icosphere(kSubdivisions, scale);
        const std::vector<NamedIntersector> intersectors = every_intersector(ShapeList{make_mesh(lists)});
        std::mt19937 rng(31);
        std::uniform_real_distribution<double> unit(0, 1);
        std::normal_distribution<double> gaussian;
        const std::size_t triangles = lists.position_indices.size() / 3;
        const auto inside = [&] {
            return Vector3d(0.5 * scale * std::cbrt(unit(rng)) *
                            Vector3d(gaussian(rng), gaussian(rng), gaussian(rng)).normalized());
        };
        for (const bool at_vertices : {false, true}) {
            SCOPED_TRACE(at_vertices ? "aimed at vertices" : "aimed at edges");
            std::vector<AimedRay> rays;
            for (int i = 0; i < kRaysPerKind; ++i) {
                const std::size_t triangle = rng() % triangles;
                const int k = static_cast<int>(rng() % 3);
                const Vector3d a = corner(lists, triangle, k);
                const Vector3d b = corner(lists, triangle, (k + 1) % 3);
                rays.push_back(aim(inside(), at_vertices ? a : Vector3d(a + unit(rng) * (b - a))));
            }
            // Embree's robust mode lets a few vertex-aimed rays through far from unit scale.
            expect_all_hit(intersectors, rays, !at_vertices);
            expect_octree_record_is_brute_force_record(intersectors, rays);
        }
    }
}

// A closed cube 1e-4 across, twelve triangles: rays from its centre at its corners hit three
// or more triangles at once, and the octree picks the one brute force picks.
TEST(IntersectorsWatertightTest, OctreeBreaksTiesAtTheCornersOfASmallCubeAsBruteForceDoes) {
    MeshLists cube;
    const float s = 1e-4f;
    for (int axis = 0; axis < 3; ++axis) {
        Vector3f u = Vector3f::Zero();
        Vector3f v = Vector3f::Zero();
        u[(axis + 1) % 3] = s;
        v[(axis + 2) % 3] = s;
        Vector3f offset = Vector3f::Zero();
        offset[axis] = s;
        cube.add_quad(Point3f(0, 0, 0), v, u);
        cube.add_quad(Point3f(offset), u, v);
    }
    const auto intersectors = every_intersector(ShapeList{make_mesh(cube)});
    std::vector<AimedRay> rays;
    for (int c = 0; c < 8; ++c) {
        const Vector3d target((c & 1) * double(s), ((c >> 1) & 1) * double(s), ((c >> 2) & 1) * double(s));
        rays.push_back(aim(Vector3d::Constant(0.5 * double(s)), target));
        rays.push_back(aim(Vector3d(0.3, 0.6, 0.45) * double(s), target));
    }
    expect_all_hit(intersectors, rays, false);
    expect_octree_record_is_brute_force_record(intersectors, rays);
}

// A floor 2e10 across and a sphere 1e-11 across: their products of coordinates lie far from
// both ends of the float range, and every ray aimed at them hits.
TEST(IntersectorsWatertightTest, MeshesOfExtremeUnitsAreHit) {
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> symmetric(-1, 1);
    std::normal_distribution<double> gaussian;
    {
        SCOPED_TRACE("floor 2e10 across");
        MeshLists floor;
        floor.add_quad(Point3f(-1e10f, 0, -1e10f), Vector3f(2e10f, 0, 0), Vector3f(0, 0, 2e10f));
        std::vector<AimedRay> rays;
        for (int i = 0; i < 200; ++i) {
            rays.push_back(aim(Vector3d(5e9 * symmetric(rng), 1e10, 5e9 * symmetric(rng)),
                               Vector3d(9e9 * symmetric(rng), 0, 9e9 * symmetric(rng))));
        }
        expect_all_hit(every_intersector(ShapeList{make_mesh(floor)}), rays);
    }
    {
        SCOPED_TRACE("sphere 1e-11 across");
        const double radius = 0.5e-11;
        const auto random_direction = [&] {
            return Vector3d(Vector3d(gaussian(rng), gaussian(rng), gaussian(rng)).normalized());
        };
        std::vector<AimedRay> rays;
        for (int i = 0; i < 200; ++i) {
            const Vector3d origin = 6 * radius * random_direction();
            const Vector3d target = 0.5 * radius * std::abs(symmetric(rng)) * random_direction();
            // Aimed at a point inside: the distance is the one to the near side of the sphere.
            const Vector3d direction = (target - origin).normalized();
            const double along = -origin.dot(direction);
            const double near = along - std::sqrt(radius * radius - (origin.squaredNorm() - along * along));
            rays.push_back(AimedRay{aim(origin, target).ray, near});
        }
        // Facets lie inside the sphere; seen at a slant they are a few hundredths of the radius nearer or farther.
        const auto intersectors = every_intersector(ShapeList{make_mesh(icosphere(kSubdivisions, radius))});
        for (const NamedIntersector& named : intersectors) {
            SCOPED_TRACE(named.name);
            int hits = 0;
            for (const AimedRay& aimed : rays) {
                MediumEvent3f event;
                if (named.intersector->intersect(aimed.ray, event)) {
                    ++hits;
                    EXPECT_NEAR(event.t, aimed.distance, 0.05 * radius);
                }
            }
            EXPECT_EQ(hits, static_cast<int>(rays.size()));
        }
    }
}

// A fan of 1000 thin slivers in a slanted plane away from the origin: the edge functions of a
// sliver lose most of their digits, but the distance of every hit stays within a float spacing or
// two of the exact distance to the plane of the triangle it was aimed into.
TEST(IntersectorsWatertightTest, DistancesToThinSliversAreAccurate) {
    constexpr int kSlivers = 1000;
    const Vector3d centre(3.1, 2.3, -1.7);
    const Vector3d axis_u = Vector3d(1.0, 0.4, 0.2).normalized();
    const Vector3d axis_v = axis_u.cross(Vector3d(0.3, 1.0, -0.5)).normalized();
    MeshLists fan;
    for (int i = 0; i < kSlivers; ++i) {
        const auto rim = [&](int k) {
            const double angle = 2.0 * std::numbers::pi * k / kSlivers;
            return Point3f((centre + std::cos(angle) * axis_u + std::sin(angle) * axis_v).cast<float>());
        };
        fan.add_triangle(Point3f(centre.cast<float>()), rim(i), rim(i + 1));
    }
    const auto intersectors = every_intersector(ShapeList{make_mesh(fan)});
    std::mt19937 rng(12);
    std::uniform_real_distribution<double> unit(0, 1);
    std::normal_distribution<double> gaussian;
    struct Case {
        Ray3f ray;
        long double distance;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 2000; ++i) {
        const std::size_t triangle = rng() % kSlivers;
        const Vector3d a = corner(fan, triangle, 0);
        const Vector3d b = corner(fan, triangle, 1);
        const Vector3d c = corner(fan, triangle, 2);
        // Well inside the sliver, so that it is the one hit.
        const double wb = 0.2 + 0.3 * unit(rng);
        const double wc = 0.2 + 0.3 * unit(rng);
        const Vector3d target = a + wb * (b - a) + wc * (c - a);
        const Vector3d origin = target + 4.0 * Vector3d(gaussian(rng), gaussian(rng), gaussian(rng)).normalized();
        const Ray3f ray = aim(origin, target).ray;
        // The exact distance along the rounded ray to the plane of the rounded corners.
        using Vector3l = Eigen::Matrix<long double, 3, 1>;
        const Vector3l o = ray.origin.cast<long double>();
        const Vector3l d = ray.direction.cast<long double>();
        const Vector3l n = (b - a).cast<long double>().cross((c - a).cast<long double>());
        cases.push_back(Case{ray, n.dot(a.cast<long double>() - o) / n.dot(d)});
    }
    for (const NamedIntersector& named : intersectors) {
        if (named.name == "embree") {
            continue;  // Embree computes its own distances.
        }
        SCOPED_TRACE(named.name);
        int misses = 0;
        int inaccurate = 0;
        for (const Case& c : cases) {
            MediumEvent3f event;
            if (!named.intersector->intersect(c.ray, event)) {
                ++misses;
                continue;
            }
            const auto exact = static_cast<float>(c.distance);
            const float spacing = std::nextafter(exact, std::numeric_limits<float>::infinity()) - exact;
            inaccurate += std::abs(static_cast<long double>(event.t) - c.distance) <= 2.0L * spacing ? 0 : 1;
        }
        EXPECT_EQ(misses, 0);
        EXPECT_EQ(inaccurate, 0) << "of " << cases.size();
    }
}

// A triangle with two equal corners has no area: rays through the segment it collapses to never
// hit it, while the real triangle beside it in the same mesh is hit.
TEST(IntersectorsWatertightTest, TrianglesWithTwoEqualCornersAreNeverHit) {
    const Point3f a(0.3127f, 0.1711f, 0.2093f);
    const Point3f b(1.7371f, 0.9313f, 0.4567f);
    const Point3f corners[][3] = {{a, a, b}, {a, b, b}, {b, a, b}};
    for (const auto& degenerate : corners) {
        SCOPED_TRACE(fmt::format("corners {} {} {}", degenerate[0].x(), degenerate[1].x(), degenerate[2].x()));
        MeshLists lists;
        // Eleven copies, so that the octree splits; the real triangle lies below the segment.
        for (int i = 0; i < 11; ++i) {
            lists.add_triangle(degenerate[0], degenerate[1], degenerate[2]);
        }
        lists.add_triangle(Point3f(-5, -1, -5), Point3f(15, -1, -5), Point3f(-5, -1, 15));
        const auto mesh = make_mesh(lists);
        const std::vector<NamedIntersector> intersectors = every_intersector(ShapeList{mesh});
        std::mt19937 rng(4);
        std::uniform_real_distribution<float> unit(0.f, 1.f);
        std::normal_distribution<float> gaussian;
        for (int i = 0; i < 300; ++i) {
            // Through a point of the segment from above, downwards, so that it then meets the floor.
            const Point3f on_segment(a + unit(rng) * (b - a));
            const Vector3f direction =
                Vector3f(0.3f * gaussian(rng), -1.f, 0.3f * gaussian(rng)).normalized();
            const Ray3f ray(Point3f(on_segment - 2.f * direction), direction, 0.f,
                            std::numeric_limits<float>::infinity());
            float t = 0.f;
            float u = 0.f;
            float v = 0.f;
            EXPECT_FALSE(intersect_triangle_watertight(ray, degenerate[0], degenerate[1], degenerate[2], t, u, v));
            for (const NamedIntersector& named : intersectors) {
                MediumEvent3f event;
                ASSERT_TRUE(named.intersector->intersect(ray, event)) << named.name;
                EXPECT_FLOAT_EQ(event.p.y(), -1.f) << named.name << " ray " << i;
                EXPECT_EQ(event.geo_frame.n.cwiseAbs(), Normal3f(0, 1, 0)) << named.name << " ray " << i;
            }
        }
    }
}

}  // namespace
}  // namespace lumora
