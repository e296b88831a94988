// The same, correct hits whatever the scene's units and placement: every intersector against a
// double-precision search over the same float triangles, on meshes from a thousandth of a unit
// to thousands of units across, at the origin and far from it.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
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
#include "support/mesh_builders.h"

namespace lumora {
namespace {

using test::make_mesh;
using test::MeshLists;

using ShapeList = std::vector<std::shared_ptr<Shape3f>>;
using Vector3d = Eigen::Vector3d;

constexpr double kPi = std::numbers::pi;

enum class MeshKind { Grid, Sphere, Fan };

// A mesh of about unit size in local coordinates, placed at offset + scale * local; vertices are
// computed in double and rounded once.
struct Placement {
    double scale;
    double offset;

    Vector3d world(const Vector3d& local) const { return Vector3d(offset, 0.5 * offset, offset) + scale * local; }
    Point3f world_float(const Vector3d& local) const { return world(local).cast<float>(); }
};

// A flat 40 x 40 grid of quads on [0, 1]^2 in the plane y = 0.
MeshLists fine_grid(const Placement& at) {
    constexpr int n = 40;
    MeshLists lists;
    for (int i = 0; i <= n; ++i) {
        for (int j = 0; j <= n; ++j) {
            lists.positions.push_back(at.world_float(Vector3d(double(i) / n, 0, double(j) / n)));
        }
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        for (std::uint32_t j = 0; j < n; ++j) {
            const std::uint32_t a = i * (n + 1) + j;
            const std::uint32_t b = a + n + 1;
            lists.position_indices.insert(lists.position_indices.end(), {a, b, b + 1, a, b + 1, a + 1});
        }
    }
    return lists;
}

// The unit sphere around (0.5, 0.5, 0.5) from the six faces of a cube, 16 x 16 quads each, with
// smooth vertex normals.
MeshLists tessellated_sphere(const Placement& at) {
    constexpr int n = 16;
    MeshLists lists;
    for (int face = 0; face < 6; ++face) {
        const int axis = face / 2;
        const double sign = face % 2 == 0 ? 1 : -1;
        const auto base = static_cast<std::uint32_t>(lists.positions.size());
        for (int i = 0; i <= n; ++i) {
            for (int j = 0; j <= n; ++j) {
                Vector3d c;
                c[axis] = sign;
                c[(axis + 1) % 3] = 2.0 * i / n - 1;
                c[(axis + 2) % 3] = 2.0 * j / n - 1;
                const Vector3d d = c.normalized();
                lists.positions.push_back(at.world_float(Vector3d(0.5, 0.5, 0.5) + d));
                lists.normals.push_back(d.cast<float>());
            }
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            for (std::uint32_t j = 0; j < n; ++j) {
                const std::uint32_t a = base + i * (n + 1) + j;
                const std::uint32_t b = a + n + 1;
                lists.position_indices.insert(lists.position_indices.end(), {a, b, b + 1, a, b + 1, a + 1});
            }
        }
    }
    lists.normal_indices = lists.position_indices;
    return lists;
}

// Twelve triangles sharing the vertex (0, 0, 0) and covering the sector from 0 to 135 degrees of
// the unit disk in the plane z = 0: the shared vertex lies off every split plane of the tree.
constexpr double kFanSector = 0.75 * kPi;

MeshLists fan(const Placement& at) {
    MeshLists lists;
    for (int i = 0; i < 12; ++i) {
        const double a0 = kFanSector * i / 12;
        const double a1 = kFanSector * (i + 1) / 12;
        lists.add_triangle(at.world_float(Vector3d::Zero()), at.world_float(Vector3d(std::cos(a0), std::sin(a0), 0)),
                           at.world_float(Vector3d(std::cos(a1), std::sin(a1), 0)));
    }
    return lists;
}

MeshLists build_mesh(MeshKind kind, const Placement& at) {
    switch (kind) {
        case MeshKind::Grid:
            return fine_grid(at);
        case MeshKind::Sphere:
            return tessellated_sphere(at);
        default:
            return fan(at);
    }
}

// Rays from above or around the mesh aimed at a random point of it (some of them past it), in
// local coordinates; origin and direction rounded once.
std::vector<Ray3f> rays_at(MeshKind kind, const Placement& at, std::size_t count) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> unit(0, 1);
    std::normal_distribution<double> gaussian;
    std::vector<Ray3f> rays;
    for (std::size_t i = 0; i < count; ++i) {
        Vector3d origin;
        Vector3d target;
        const bool miss = i % 10 == 0;
        if (kind == MeshKind::Grid) {
            origin = Vector3d(unit(rng), 0.3 + unit(rng), unit(rng));
            target = miss ? Vector3d(1.2 + unit(rng), 0, unit(rng)) : Vector3d(0.01 + 0.98 * unit(rng), 0,
                                                                               0.01 + 0.98 * unit(rng));
        } else if (kind == MeshKind::Sphere) {
            const Vector3d centre(0.5, 0.5, 0.5);
            origin = centre + 3 * Vector3d(gaussian(rng), gaussian(rng), gaussian(rng)).normalized();
            target = centre + (miss ? 2.5 : 0.8 * unit(rng)) *
                                  Vector3d(gaussian(rng), gaussian(rng), gaussian(rng)).normalized();
        } else {
            const double angle = kFanSector * (0.01 + 0.98 * unit(rng));
            const double radius = miss ? 1.1 + unit(rng) : 0.98 * std::sqrt(unit(rng));
            origin = Vector3d(unit(rng) - 0.5, unit(rng) - 0.5, 0.3 + unit(rng));
            target = Vector3d(radius * std::cos(angle), radius * std::sin(angle), 0);
        }
        const Vector3d world_origin = at.world(origin);
        const Vector3d direction = (at.world(target) - world_origin).normalized();
        rays.emplace_back(Point3f(world_origin.cast<float>()), Vector3f(direction.cast<float>()), 0.f,
                          std::numeric_limits<float>::infinity());
    }
    return rays;
}

struct ReferenceHit {
    bool hit = false;
    double t = std::numeric_limits<double>::infinity();
};

// The nearest hit over the mesh's float triangles in double precision, edges included.
ReferenceHit nearest_in_double(const TriangleMesh3f& mesh, const Ray3f& ray) {
    const Vector3d o = ray.origin.cast<double>();
    const Vector3d d = ray.direction.cast<double>();
    ReferenceHit best;
    const auto& positions = mesh.positions();
    const auto& indices = mesh.position_indices();
    for (std::size_t k = 0; k + 2 < indices.size(); k += 3) {
        const Vector3d c0 = positions[indices[k]].cast<double>();
        const Vector3d e1 = positions[indices[k + 1]].cast<double>() - c0;
        const Vector3d e2 = positions[indices[k + 2]].cast<double>() - c0;
        const Vector3d p = d.cross(e2);
        const double det = e1.dot(p);
        if (det == 0) {
            continue;
        }
        const Vector3d to_origin = o - c0;
        const double u = to_origin.dot(p) / det;
        const Vector3d q = to_origin.cross(e1);
        const double v = d.dot(q) / det;
        const double t = e2.dot(q) / det;
        if (u >= 0 && v >= 0 && u + v <= 1 && t >= 0 && t < best.t) {
            best = ReferenceHit{true, t};
        }
    }
    return best;
}

struct ScaleCase {
    MeshKind kind;
    Placement at;
};

std::string describe(const ScaleCase& c) {
    const char* kinds[] = {"grid", "sphere", "fan"};
    return fmt::format("{} at scale {} and offset {}", kinds[static_cast<int>(c.kind)], c.at.scale, c.at.offset);
}

#if defined(PELLUX_SANITIZED_BUILD)
// Under sanitizers one placement per kind and scale extreme: the smallest mesh at the origin, a
// unit one far off, the largest farther still.
const ScaleCase kScaleCases[] = {
    {MeshKind::Grid, {1e-3, 0}},   {MeshKind::Grid, {1, 1e5}},     {MeshKind::Sphere, {1e-3, 0}},
    {MeshKind::Sphere, {1e3, 1e5}}, {MeshKind::Fan, {1, 1e3}},      {MeshKind::Fan, {1e3, 3e7}},
};
constexpr std::size_t kRaysPerCase = 150;
#else
const ScaleCase kScaleCases[] = {
    {MeshKind::Grid, {1e-3, 0}},   {MeshKind::Grid, {1, 0}},       {MeshKind::Grid, {1e3, 0}},
    {MeshKind::Grid, {1, 1e3}},    {MeshKind::Grid, {1, 1e5}},     {MeshKind::Grid, {1e3, 1e5}},
    {MeshKind::Sphere, {1e-3, 0}}, {MeshKind::Sphere, {1, 0}},     {MeshKind::Sphere, {1e3, 0}},
    {MeshKind::Sphere, {1, 1e3}},  {MeshKind::Sphere, {1e3, 1e5}}, {MeshKind::Fan, {1e-3, 0}},
    {MeshKind::Fan, {1, 1e3}},     {MeshKind::Fan, {1e3, 3e7}},
};
constexpr std::size_t kRaysPerCase = 400;
#endif

template <typename Intersector>
std::unique_ptr<IntersectorType<float, 3>> built(const ShapeList& shapes) {
    auto intersector = std::make_unique<Intersector>(PropertySet());
    intersector->build_acceleration_structure(shapes);
    return intersector;
}

bool same_record(const MediumEvent3f& a, const MediumEvent3f& b) {
    return std::bit_cast<std::uint32_t>(a.t) == std::bit_cast<std::uint32_t>(b.t) && a.p == b.p &&
           a.shape == b.shape && a.geo_frame.s == b.geo_frame.s && a.geo_frame.t == b.geo_frame.t &&
           a.geo_frame.n == b.geo_frame.n && a.sh_frame.s == b.sh_frame.s && a.sh_frame.t == b.sh_frame.t &&
           a.sh_frame.n == b.sh_frame.n;
}

// Every intersector finds exactly the hits of the double-precision search (a float distance
// within a few units in the last place), and the octree reports the brute-force record bit for
// bit.
TEST(IntersectorsAtEveryScaleTest, HitsMatchTheDoublePrecisionSearch) {
    for (const ScaleCase& c : kScaleCases) {
        SCOPED_TRACE(describe(c));
        const auto mesh = make_mesh(build_mesh(c.kind, c.at));
        const ShapeList shapes{mesh};
        const std::vector<Ray3f> rays = rays_at(c.kind, c.at, kRaysPerCase);
        std::vector<ReferenceHit> expected_hits;
        for (const Ray3f& ray : rays) {
            expected_hits.push_back(nearest_in_double(*mesh, ray));
        }
        const struct {
            const char* name;
            std::unique_ptr<IntersectorType<float, 3>> intersector;
        } intersectors[] = {
            {"brute_force", built<BruteForceIntersector3f>(shapes)},
            {"octree", built<OctreeIntersector>(shapes)},
            {"embree", built<EmbreeIntersector>(shapes)},
        };
        std::vector<MediumEvent3f> brute_force_records(rays.size());
        int reference_hits = 0;
        for (const auto& [name, intersector] : intersectors) {
            int mismatches = 0;
            for (std::size_t i = 0; i < rays.size() && mismatches < 3; ++i) {
                const Ray3f& ray = rays[i];
                const ReferenceHit& expected = expected_hits[i];
                MediumEvent3f event{};
                const bool hit = intersector->intersect(ray, event);
                const double tolerance = 1e-5 * expected.t;
                if (hit != expected.hit || (hit && !(std::abs(event.t - expected.t) <= tolerance))) {
                    ++mismatches;
                    ADD_FAILURE() << name << " ray " << i << ": hit " << hit << " at t = " << event.t
                                  << ", expected hit " << expected.hit << " at t = " << expected.t;
                }
                if (std::string(name) == "brute_force") {
                    brute_force_records[i] = event;
                    reference_hits += expected.hit ? 1 : 0;
                } else if (std::string(name) == "octree" && hit && !same_record(event, brute_force_records[i])) {
                    ++mismatches;
                    ADD_FAILURE() << "octree ray " << i << ": record differs from brute force";
                }
            }
        }
        EXPECT_GT(reference_hits, static_cast<int>(kRaysPerCase * 3 / 4));
    }
}

struct TreeFacts {
    std::size_t nodes = 0;
    std::size_t leaves = 0;
    std::size_t largest_leaf = 0;
    unsigned depth = 0;
    std::size_t children_as_large_as_their_parent = 0;
};

void gather(const OctreeNode* node, unsigned depth, TreeFacts& facts) {
    if (node == nullptr) {
        return;
    }
    facts.nodes += 1;
    facts.depth = std::max(facts.depth, depth);
    if (node->is_leaf()) {
        facts.leaves += 1;
        facts.largest_leaf = std::max(facts.largest_leaf, node->sub_shape_ids.size());
    }
    for (const auto& child : node->children) {
        if (child && child->bounds.min_point == node->bounds.min_point &&
            child->bounds.max_point == node->bounds.max_point) {
            facts.children_as_large_as_their_parent += 1;
        }
        gather(child.get(), depth + 1, facts);
    }
}

TreeFacts tree_facts(MeshKind kind, const Placement& at) {
    OctreeIntersector octree{PropertySet()};
    octree.build_acceleration_structure(ShapeList{make_mesh(build_mesh(kind, at))});
    TreeFacts facts;
    gather(octree.root(), 0, facts);
    return facts;
}

// The tree depends on the mesh's shape, not on its units: scaled by powers of two (exact in
// float) the sphere gets the very same tree.
TEST(IntersectorsAtEveryScaleTest, OctreeIsTheSameTreeAtEveryScale) {
    const TreeFacts unit = tree_facts(MeshKind::Sphere, {1, 0});
    for (const double scale : {0x1p-12, 0x1p-6, 0x1p6, 0x1p12}) {
        SCOPED_TRACE(scale);
        const TreeFacts scaled = tree_facts(MeshKind::Sphere, {scale, 0});
        EXPECT_EQ(scaled.nodes, unit.nodes);
        EXPECT_EQ(scaled.leaves, unit.leaves);
        EXPECT_EQ(scaled.largest_leaf, unit.largest_leaf);
    }
}

// Triangles sharing one vertex can never be separated near it. The build stops at a node that
// a float mid point cannot halve (far from the origin) and at a depth limit (near it).
TEST(IntersectorsAtEveryScaleTest, OctreeBuildEndsAroundASharedVertex) {
    const struct {
        Placement at;
        unsigned max_depth;
    } cases[] = {
        {{1e3, 3e7}, 16},  // halving stops where floats near 3e7 are 2 apart
        {{1, 0}, kMaxOctreeDepth},
        {{1e-3, 0}, kMaxOctreeDepth},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("scale {} offset {}", c.at.scale, c.at.offset));
        const TreeFacts facts = tree_facts(MeshKind::Fan, c.at);
        EXPECT_EQ(facts.children_as_large_as_their_parent, 0u);
        EXPECT_LE(facts.depth, c.max_depth);
        EXPECT_GT(facts.depth, 0u);
    }
}

// Twelve triangles a float step across at one point never separate. Just above the origin a float
// mid point keeps halving the boxes around them for about 150 levels: the depth limit ends the
// build. At 3e7, where floats are 2 apart, halving stalls after a few levels: the build ends where
// a node can no longer shrink, without a child as large as itself. Triangles collapsed onto the
// point itself (no ray hits them) are not placed at all.
TEST(IntersectorsAtEveryScaleTest, OctreeBuildEndsAroundCollapsedTriangles) {
    const struct {
        Point3f point;
        float far;
        bool at_depth_limit;
    } cases[] = {
        {Point3f(1e-30f, 1e-30f, 1e-30f), 1.f, true},
        // The point on the lower and on the upper side of the stalled node.
        {Point3f(3e7f, 3e7f, 3e7f), 3e7f + 100.f, false},
        {Point3f(3e7f, 3e7f, 3e7f), 3e7f - 100.f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point.x());
        const auto step = [](float x) { return std::nextafter(x, std::numeric_limits<float>::infinity()); };
        const Point3f& p = c.point;
        for (const bool collapsed : {false, true}) {
            MeshLists lists;
            lists.add_triangle(Point3f(c.far, c.far, c.far), Point3f(c.far, p.y(), c.far),
                               Point3f(c.far, c.far, p.z()));
            for (int i = 0; i < 12; ++i) {
                if (collapsed) {
                    lists.add_triangle(p, p, p);
                } else {
                    lists.add_triangle(p, Point3f(step(p.x()), p.y(), p.z()), Point3f(p.x(), step(p.y()), p.z()));
                }
            }
            OctreeIntersector octree{PropertySet()};
            octree.build_acceleration_structure(ShapeList{make_mesh(lists)});
            if (collapsed) {
                EXPECT_EQ(reference_count(octree.root()), 1u);
                continue;
            }
            TreeFacts facts;
            gather(octree.root(), 0, facts);
            EXPECT_EQ(facts.children_as_large_as_their_parent, 0u);
            if (c.at_depth_limit) {
                EXPECT_EQ(facts.depth, kMaxOctreeDepth);
            } else {
                EXPECT_LT(facts.depth, kMaxOctreeDepth);
            }
        }
    }
}

}  // namespace
}  // namespace lumora
