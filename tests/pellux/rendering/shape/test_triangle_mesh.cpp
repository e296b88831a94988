/*
 * Tests the single-triangle intersection routine and the triangle mesh built on it, using meshes
 * put together from MeshLists by make_mesh, optionally under a transform. The tests cover the hit
 * records (distance, point, geometric and shading frames, texture coordinates), the ray range, and
 * ties between coincident triangles. They also cover bounds under rotation and vertex normals
 * recomputed against a plain reference sum, compared bit for bit. Smaller tests cover the buffer
 * checks, the error for an unsupported file name, and registration with the object factory.
 */
#include "pellux/rendering/shape/triangle_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/exception.h"
#include "core/object_factory.h"
#include "math/constants.h"
#include "pellux/rendering/shape/sphere.h"
#include "support/log_capture.h"
#include "support/mesh_builders.h"

namespace lumora {
namespace {

using test::make_mesh;
using test::MeshLists;
using test::rotation;
using test::transform_properties;

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// A right triangle in z = 0 with its legs along x and y. A ray straight down through (0.25, 0.25)
// hits it at barycentric weights u = v = 0.25 for the second and third corners.
MeshLists unit_triangle() {
    MeshLists lists;
    lists.add_triangle(Point3f(0, 0, 0), Point3f(1, 0, 0), Point3f(0, 1, 0));
    return lists;
}

TEST(WatertightTriangleTest, Cases) {
    const Point3f c0(0, 0, 0);
    const Point3f c1(1, 0, 0);
    const Point3f c2(0, 1, 0);
    struct Case {
        const char* name;
        Ray3f ray;
        bool hit;
        float t;
        float u;
        float v;
    };
    // u and v are the weights of c1 and c2. The corner ray through (1, 0) therefore expects u = 1,
    // v = 0, and the point (0.5, 0.5) on the hypotenuse expects u = v = 0.5.
    const Case cases[] = {
        {"from above", Ray3f(Point3f(0.25f, 0.25f, 1), Vector3f(0, 0, -1), 0.f, kInfinity), true, 1.f, 0.25f, 0.25f},
        {"from below: no culling", Ray3f(Point3f(0.25f, 0.25f, -1), Vector3f(0, 0, 1), 0.f, kInfinity), true, 1.f,
         0.25f, 0.25f},
        {"through a corner", Ray3f(Point3f(1, 0, 1), Vector3f(0, 0, -1), 0.f, kInfinity), true, 1.f, 1.f, 0.f},
        {"through the hypotenuse", Ray3f(Point3f(0.5f, 0.5f, 1), Vector3f(0, 0, -1), 0.f, kInfinity), true, 1.f,
         0.5f, 0.5f},
        {"outside", Ray3f(Point3f(0.75f, 0.75f, 1), Vector3f(0, 0, -1), 0.f, kInfinity), false, 0.f, 0.f, 0.f},
        {"parallel to the plane", Ray3f(Point3f(-1, 0.25f, 0), Vector3f(1, 0, 0), 0.f, kInfinity), false, 0.f, 0.f,
         0.f},
        // The test itself ignores the ray's range: a triangle behind the origin reports t < 0.
        {"behind the origin", Ray3f(Point3f(0.25f, 0.25f, -1), Vector3f(0, 0, -1), 0.f, kInfinity), true, -1.f,
         0.25f, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float t = 0.f;
        float u = 0.f;
        float v = 0.f;
        // t, u and v are only compared when a hit is expected, because on a miss their values are
        // not checked.
        EXPECT_EQ(intersect_triangle_watertight(c.ray, c0, c1, c2, t, u, v), c.hit);
        if (c.hit) {
            EXPECT_FLOAT_EQ(t, c.t);
            EXPECT_FLOAT_EQ(u, c.u);
            EXPECT_FLOAT_EQ(v, c.v);
        }
    }
}

// Rays through the corner shared by thousands of slivers pass some of them nearly edge-on, within
// rounding; their plane crossings can lie far off, in empty space. Every reported hit stays within
// the sliver's box widened by the margin.
TEST(WatertightTriangleTest, HitsOfSliversAtASharedCornerStayInTheirBoxes) {
    // Fixed seeds make the needles and the rays the same on every run, so a failure can be
    // reproduced.
    std::mt19937 rng(7);
    std::normal_distribution<float> gaussian;
    std::vector<std::array<Point3f, 3>> needles;
    for (int i = 0; i < 2000; ++i) {
        const Vector3f tip = Vector3f(gaussian(rng), gaussian(rng), gaussian(rng)).normalized();
        // Each sliver has one corner at the origin, one on the unit sphere, and a third 0.01 off
        // the tip in a direction orthogonal to it. This gives 2000 long, thin triangles fanning
        // out from one shared corner.
        needles.push_back({Point3f(0, 0, 0), Point3f(tip), Point3f(tip + 0.01f * tip.unitOrthogonal())});
    }
    int grazing = 0;
    int hit_rays = 0;
    for (int r = 0; r < 200; ++r) {
        // The ray starts on the sphere of radius 2 and points straight at the origin with a unit
        // direction. Every ray therefore passes through the shared corner at t = 2.
        const Point3f origin(Vector3f(gaussian(rng), gaussian(rng), gaussian(rng)).normalized() * 2.f);
        const Ray3f ray(origin, Vector3f(-Vector3f(origin).normalized()), 0.f, kInfinity);
        // The allowed box is each sliver's bounds widened by twice kTriangleBoxMargin, with a
        // further 1e-6 at the comparison below for rounding.
        const float margin = kTriangleBoxMargin * 2.f;
        float nearest = kInfinity;
        for (const auto& needle : needles) {
            float t = 0.f;
            float u = 0.f;
            float v = 0.f;
            if (!intersect_triangle_watertight(ray, needle[0], needle[1], needle[2], t, u, v)) {
                continue;
            }
            nearest = std::min(nearest, t);
            const Point3f p = ray(t);
            bool inside = true;
            for (int axis = 0; axis < 3; ++axis) {
                const float lower = std::min({needle[0][axis], needle[1][axis], needle[2][axis]}) - margin;
                const float upper = std::max({needle[0][axis], needle[1][axis], needle[2][axis]}) + margin;
                inside = inside && lower - 1e-6f <= p[axis] && p[axis] <= upper + 1e-6f;
            }
            EXPECT_TRUE(inside) << "ray " << r << " t " << t << " at " << p.transpose();
            Vector3f plane_normal = Vector3f(needle[1] - needle[0]).cross(Vector3f(needle[2] - needle[0]));
            // A hit counts as grazing when the ray lies within about 1e-3 of the sliver's plane
            // (|cos| < 1e-3). The final check demands at least one such hit, so the edge-on case
            // is actually exercised.
            grazing += std::abs(plane_normal.normalized().dot(ray.direction)) < 1e-3f ? 1 : 0;
        }
        // A ray through the corner of an open fan may pass between the slivers.
        hit_rays += nearest < kInfinity ? 1 : 0;
    }
    // More than half of the 200 rays must hit some sliver, so the box check is not passed
    // trivially by rays that miss everything.
    EXPECT_GT(hit_rays, 100);
    EXPECT_GT(grazing, 0);
}

TEST(TriangleMeshTest, HitRecordOfASingleTriangle) {
    const auto mesh = make_mesh(unit_triangle());
    // Side 1 shoots down from z = 1 and side -1 shoots up from z = -1. Both expect the same
    // geometric normal (0, 0, -1), so the normal is not turned towards the ray.
    for (const float side : {1.f, -1.f}) {
        SCOPED_TRACE(side);
        MediumEvent3f event;
        // uv is preset to a value no hit produces, so the check below shows the mesh overwrote it.
        event.uv = Point2f(0.5f, 0.5f);
        ASSERT_TRUE(mesh->intersect(Ray3f(Point3f(0.25f, 0.25f, side), Vector3f(0, 0, -side), 0.f, kInfinity), event));
        EXPECT_FLOAT_EQ(event.t, 1.f);
        EXPECT_TRUE(event.p.isApprox(Point3f(0.25f, 0.25f, 0)));
        EXPECT_EQ(event.geo_frame.n, Normal3f(0, 0, -1));
        // Without vertex normals the shading frame is the geometric one.
        EXPECT_EQ(event.sh_frame.n, event.geo_frame.n);
        EXPECT_EQ(event.sh_frame.s, event.geo_frame.s);
        EXPECT_EQ(event.sh_frame.t, event.geo_frame.t);
        EXPECT_EQ(event.shape, mesh.get());
        // Without texture coordinates the barycentric weights stand in for them.
        EXPECT_EQ(event.uv, Point2f(0.25f, 0.25f));
    }
}

TEST(TriangleMeshTest, RayRange) {
    const auto mesh = make_mesh(unit_triangle());
    const Point3f above(0.25f, 0.25f, 1);
    const Vector3f down(0, 0, -1);
    struct Case {
        const char* name;
        Ray3f ray;
        bool hit;
    };
    // Two cases show what the mesh enforces beyond the bare triangle test. First, a hit at t = -1
    // is refused even though min_t is -5. Second, a hit lying exactly on both ends of the range is
    // accepted, so both bounds are inclusive.
    const Case cases[] = {
        {"behind the origin", Ray3f(Point3f(0.25f, 0.25f, -1), down, -5.f, kInfinity), false},
        {"nearer than min_t", Ray3f(above, down, 1.5f, kInfinity), false},
        {"beyond max_t", Ray3f(above, down, 0.f, 0.5f), false},
        {"exactly at min_t and max_t", Ray3f(above, down, 1.f, 1.f), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediumEvent3f event;
        EXPECT_EQ(mesh->intersect(c.ray, event), c.hit);
    }
}

TEST(TriangleMeshTest, NearestTriangleWinsAndTheLaterOfTwoAtTheSameDistance) {
    MeshLists lists;
    // The first triangle lies at z = -2, behind the two coincident ones at z = 0. The normal
    // indices give the first two triangles normal (1, 0, 0) and the third (0, 1, 0). A shading
    // normal of (0, 1, 0) therefore shows that the later triangle won the tie at t = 1.
    lists.add_triangle(Point3f(0, 0, -2), Point3f(1, 0, -2), Point3f(0, 1, -2));
    lists.add_triangle(Point3f(0, 0, 0), Point3f(1, 0, 0), Point3f(0, 1, 0));
    lists.add_triangle(Point3f(0, 0, 0), Point3f(1, 0, 0), Point3f(0, 1, 0));
    lists.normals = {Normal3f(1, 0, 0), Normal3f(0, 1, 0)};
    lists.normal_indices = {0, 0, 0, 0, 0, 0, 1, 1, 1};
    const auto mesh = make_mesh(lists);
    MediumEvent3f event;
    ASSERT_TRUE(mesh->intersect(Ray3f(Point3f(0.25f, 0.25f, 1), Vector3f(0, 0, -1), 0.f, kInfinity), event));
    EXPECT_FLOAT_EQ(event.t, 1.f);
    EXPECT_EQ(event.sh_frame.n, Normal3f(0, 1, 0));
}

TEST(TriangleMeshTest, ShadingNormalIsInterpolatedInWorldSpace) {
    MeshLists lists = unit_triangle();
    lists.normals = {Normal3f(0, 0, 1), Normal3f(1, 0, 0), Normal3f(0, 1, 0)};
    lists.normal_indices = {0, 1, 2};
    // A quarter turn about z maps x to y and y to -x.
    const auto mesh = make_mesh(lists, rotation(Vector3f(0, 0, 1), std::numbers::pi_v<float> / 2));
    MediumEvent3f event;
    // Undoing the quarter turn maps the world point (-0.25, 0.5) to (0.5, 0.25) on the
    // untransformed triangle. That gives the weights (0.25, 0.5, 0.25) for its three corners.
    ASSERT_TRUE(mesh->intersect(Ray3f(Point3f(-0.25f, 0.5f, 1), Vector3f(0, 0, -1), 0.f, kInfinity), event));
    // Barycentric weights (0.25, 0.5, 0.25) of the normals (0,0,1), (0,1,0), (-1,0,0).
    const Normal3f expected = Normal3f(Vector3f(-0.25f, 0.5f, 0.25f).normalized());
    EXPECT_TRUE(event.sh_frame.n.isApprox(expected, 1e-5f)) << event.sh_frame.n.transpose();
    // The shading frame's tangent s must be orthogonal to the interpolated normal.
    EXPECT_NEAR(event.sh_frame.s.dot(event.sh_frame.n), 0.f, 1e-6f);
}

// An OBJ face corner without a normal index is stored as 4294967295: that triangle is shaded
// with its geometric normal instead of reading past the normals.
TEST(TriangleMeshTest, TriangleWithoutUsableCornerNormalsUsesTheGeometricFrame) {
    MeshLists lists;
    lists.add_triangle(Point3f(0, 0, 0), Point3f(1, 0, 0), Point3f(0, 1, 0));
    lists.add_triangle(Point3f(0, 0, -1), Point3f(1, 0, -1), Point3f(0, 1, -1));
    lists.normals = {Normal3f(1, 0, 0)};
    // The second corner of triangle 0 carries the marker index, so only triangle 0 loses its
    // corner normals. All of triangle 1's corners point at normal 0.
    lists.normal_indices = {0, 4294967295u, 0, 0, 0, 0};
    const auto mesh = make_mesh(lists);
    EXPECT_FALSE(mesh->has_corner_normals(0));
    EXPECT_TRUE(mesh->has_corner_normals(1));

    MediumEvent3f event;
    ASSERT_TRUE(mesh->intersect(Ray3f(Point3f(0.25f, 0.25f, 1), Vector3f(0, 0, -1), 0.f, kInfinity), event));
    EXPECT_FLOAT_EQ(event.t, 1.f);
    EXPECT_EQ(event.sh_frame.n, event.geo_frame.n);

    // From z = -3 going up, triangle 1 at z = -1 is nearer (t = 2) than triangle 0. Its valid
    // corner normals give the shading normal (1, 0, 0).
    ASSERT_TRUE(mesh->intersect(Ray3f(Point3f(0.25f, 0.25f, -3), Vector3f(0, 0, 1), 0.f, kInfinity), event));
    EXPECT_FLOAT_EQ(event.t, 2.f);
    EXPECT_EQ(event.sh_frame.n, Normal3f(1, 0, 0));
}

TEST(TriangleMeshTest, BoundsTransformOnlyTheTwoCorners) {
    MeshLists lists;
    lists.add_triangle(Point3f(0, 0, 0), Point3f(2, 0, 0), Point3f(0, 1, 3));
    // The unused vertex at (100, 100, 100) must not enlarge the box, so the bounds come only from
    // the corners the triangles use.
    lists.positions.push_back(Point3f(100, 100, 100));  // used by no triangle
    const auto plain = make_mesh(lists);
    EXPECT_EQ(plain->bounds().min_point, Point3f(0, 0, 0));
    EXPECT_EQ(plain->bounds().max_point, Point3f(2, 1, 3));

    // A quarter turn about z maps (x, y, z) to (-y, x, z): the lower corner's x exceeds the upper's.
    const auto turned = make_mesh(lists, rotation(Vector3f(0, 0, 1), std::numbers::pi_v<float> / 2));
    const auto box = turned->bounds();
    EXPECT_TRUE(box.min_point.isApprox(Point3f(0, 0, 0)));
    // (2, 1, 3) turned a quarter about z becomes (-1, 2, 3), and the origin stays put.
    EXPECT_TRUE(box.max_point.isApprox(Point3f(-1, 2, 3)));

    // A mesh with no positions reports a box whose upper corner is the origin.
    EXPECT_EQ(make_mesh(MeshLists{})->bounds().max_point, Point3f(0, 0, 0));
}

TEST(TriangleMeshTest, RecomputedNormalsOfAFlatSquare) {
    MeshLists lists;
    lists.positions = {Point3f(0, 0, 0), Point3f(1, 0, 0), Point3f(1, 1, 0), Point3f(0, 1, 0),
                       Point3f(5, 5, 5), Point3f(6, 6, 6)};
    // Two triangles of the square, one degenerate triangle on vertex 5, vertex 4 unused.
    lists.position_indices = {0, 1, 2, 0, 2, 3, 5, 5, 5};
    auto mesh = make_mesh(lists);
    mesh->recompute_vertex_normals();
    // There is one normal per position, including the unused vertex 4.
    ASSERT_EQ(mesh->normals().size(), 6u);
    // The recomputed normals reuse the position indices, so each corner reads its own vertex's
    // normal.
    EXPECT_EQ(mesh->normal_indices(), mesh->position_indices());
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(mesh->normals()[i].isApprox(Normal3f(0, 0, 1))) << i;
    }
    // Vertex 4 belongs to no triangle, and vertex 5 only to a degenerate one whose face is
    // skipped. Both sums stay zero, so both get the fallback (1, 0, 0).
    EXPECT_EQ(mesh->normals()[4], Normal3f(1, 0, 0));
    EXPECT_EQ(mesh->normals()[5], Normal3f(1, 0, 0));
}

// The angle-weighted normals summed plainly, triangle by triangle and corner by corner.
std::vector<Normal3f> plain_vertex_normals(const MeshLists& lists) {
    // Any normals already present seed the sums, padded with zeros up to one per position.
    std::vector<Normal3f> normals = lists.normals;
    normals.resize(lists.positions.size(), Normal3f(0, 0, 0));
    const std::vector<Point3f>& positions = lists.positions;
    // The condition i + 2 < size drops a trailing incomplete triangle instead of reading past the
    // index list.
    for (std::size_t i = 0; i + 2 < lists.position_indices.size(); i += 3) {
        const std::uint32_t* corners = &lists.position_indices[i];
        Vector3f face = Vector3f(positions[corners[1]] - positions[corners[0]])
                            .cross(Vector3f(positions[corners[2]] - positions[corners[0]]));
        const float face_length = face.norm();
        // A zero cross product (coincident or collinear corners) cannot give a direction, so the
        // face adds nothing.
        if (face_length == 0.f) {
            continue;
        }
        face /= face_length;
        for (int j = 0; j < 3; ++j) {
            const Point3f& p = positions[corners[j]];
            const Vector3f e1 = normalize_or_zero(Vector3f(positions[corners[(j + 1) % 3]] - p));
            const Vector3f e2 = normalize_or_zero(Vector3f(positions[corners[(j + 2) % 3]] - p));
            // Both branches give the angle between the unit edges e1 and e2 from a chord length,
            // since |e2 - e1| = 2 sin(θ/2). For example, e1 = (1,0,0) and e2 = (0,1,0) give
            // 2·asin(√2/2) = π/2. Obtuse corners use the supplement via |e1 + e2|.
            const float angle = e1.dot(e2) < 0.f ? kPi - 2.f * std::asin((e1 + e2).norm() / 2.f)
                                                 : 2.f * std::asin((e2 - e1).norm() / 2.f);
            normals[corners[j]] += angle * face;
        }
    }
    for (Normal3f& n : normals) {
        const float length = n.norm();
        // A zero sum becomes (1, 0, 0). A NaN length fails == 0 and divides through, which keeps
        // the NaN.
        n = length == 0.f ? Normal3f(1, 0, 0) : Normal3f(n / length);
    }
    return normals;
}

// Bit for bit the plain sums (a NaN matching any NaN), on a mesh of shared vertices with
// repeated corners, coincident and collinear points, huge and non-finite coordinates, and some
// normals present before.
TEST(TriangleMeshTest, RecomputedNormalsAreThePlainSumsBitForBit) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> coordinate(-1.f, 1.f);
    MeshLists lists;
    for (int i = 0; i < 300; ++i) {
        lists.positions.emplace_back(coordinate(rng), coordinate(rng), coordinate(rng));
    }
    // Vertices 0 and 1 coincide. Vertex 2 lies on the line from 0 through 3, at twice the
    // distance.
    lists.positions[1] = lists.positions[0];
    lists.positions[2] = Point3f(lists.positions[0] + 2.f * Vector3f(lists.positions[3] - lists.positions[0]));
    // Vertices 4 and 5 have differences that overflow to infinity. Vertices 6 and 7 are infinite
    // and NaN. Vertices 8 to 10 use subnormal coordinates.
    lists.positions[4] = Point3f(3e38f, -3e38f, 0.f);
    lists.positions[5] = Point3f(-3e38f, 3e38f, 1e-30f);
    lists.positions[6] = Point3f(kInfinity, 0.f, 0.f);
    lists.positions[7] = Point3f(std::numeric_limits<float>::quiet_NaN(), 0.f, 0.f);
    lists.positions[8] = Point3f(1e-40f, 0.f, 0.f);  // subnormal
    lists.positions[9] = Point3f(0.f, 0.f, 0.f);
    lists.positions[10] = Point3f(0.f, 1e-40f, 0.f);
    // Only vertices 0 and 1 start with normals, and these are not unit length, so the preset
    // values are summed in as they stand.
    lists.normals = {Normal3f(0, 0, 2), Normal3f(0.5f, 0, 0)};
    // These triangles include faces with repeated corners, coincident or collinear corners,
    // overflowing and non-finite corners, subnormal ones, and one face repeated with reversed
    // winding ({0, 2, 3} and {0, 3, 2}).
    const std::uint32_t special[][3] = {{0, 1, 3}, {0, 2, 3}, {3, 3, 3}, {4, 5, 11}, {6, 12, 13},
                                        {7, 14, 15}, {8, 9, 10}, {9, 8, 16}, {0, 3, 2}};
    for (const auto& triangle : special) {
        lists.position_indices.insert(lists.position_indices.end(), triangle, triangle + 3);
    }
    // Enough triangles for several batches, with a partial last one; vertices 290 on unused.
    for (int i = 0; i < 1003; ++i) {
        for (int corner = 0; corner < 3; ++corner) {
            // Random corners are drawn from 0 to 289 only, so vertices 290 to 299 stay unused and
            // must end as (1, 0, 0), as checked for vertex 295.
            lists.position_indices.push_back(static_cast<std::uint32_t>(rng() % 290));
        }
    }
    const std::vector<Normal3f> expected = plain_vertex_normals(lists);
    auto mesh = make_mesh(lists);
    mesh->recompute_vertex_normals();
    ASSERT_EQ(mesh->normals().size(), expected.size());
    int nan_normals = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        for (int axis = 0; axis < 3; ++axis) {
            const float e = expected[i][axis];
            const float a = mesh->normals()[i][axis];
            if (std::isnan(e)) {
                EXPECT_TRUE(std::isnan(a)) << "vertex " << i << " axis " << axis;
                nan_normals += axis == 0 ? 1 : 0;
            } else {
                // Comparing the raw bits also separates -0 from +0 and catches any difference in
                // summation order.
                EXPECT_EQ(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(e))
                    << "vertex " << i << " axis " << axis << ": " << a << " instead of " << e;
            }
        }
    }
    // At least one vertex must come out NaN, so the NaN path is actually compared.
    EXPECT_GT(nan_normals, 0);
    EXPECT_EQ(mesh->normals()[295], Normal3f(1, 0, 0));
}

TEST(TriangleMeshTest, RecomputingOverExistingNormalsWarnsOnce) {
    MeshLists lists = unit_triangle();
    lists.normals = {Normal3f(0, 0, -1), Normal3f(0, 0, -1), Normal3f(0, 0, -1)};
    lists.normal_indices = {0, 1, 2};
    auto mesh = make_mesh(lists);
    test::LogCapture log;
    mesh->recompute_vertex_normals();
    const std::string text = log.text();
    EXPECT_NE(text.find("This mesh has already normals"), std::string::npos);
    // find equal to rfind means the warning text appears exactly once.
    EXPECT_EQ(text.find("This mesh has already normals"), text.rfind("This mesh has already normals"));
    // The old normals are summed in before normalising: (0,0,-1) + (pi/2 or pi/4)(0,0,1) points up.
    EXPECT_GT(mesh->normals()[0].z(), 0.f);
}

TEST(TriangleMeshTest, Checks) {
    // Runs the call and returns its runtime_error text, or "no error" when nothing is thrown.
    const auto message = [](auto&& call) {
        try {
            call();
        } catch (const std::runtime_error& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    MeshLists lists;
    EXPECT_EQ(message([&] { make_mesh(lists)->check_position_buffer(); }), "No vertices provided");
    lists.positions = {Point3f(0, 0, 0), Point3f(1, 0, 0)};
    // Two positions are too few for a triangle and give their own message, distinct from having
    // none.
    EXPECT_EQ(message([&] { make_mesh(lists)->check_position_buffer(); }), "To less vertices are provided");
    lists.positions.push_back(Point3f(0, 1, 0));
    EXPECT_EQ(message([&] { make_mesh(lists)->check_position_buffer(); }), "no error");

    EXPECT_EQ(message([&] { make_mesh(lists)->check_position_index_buffer(); }), "Empty index buffer");
    // Four indices are not a multiple of three, so the last triangle would be incomplete.
    lists.position_indices = {0, 1, 2, 0};
    EXPECT_EQ(message([&] { make_mesh(lists)->check_position_index_buffer(); }),
              "Wrong number of provided sub_shape_ids");
}

TEST(TriangleMeshTest, FileNameSuffixDecidesTheReader) {
    // Each name, including one with an upper-case suffix and one with no suffix at all, must give
    // the same unsupported-format error from the constructor.
    for (const char* name : {"mesh.OBJ", "mesh.stl", "ob"}) {
        SCOPED_TRACE(name);
        PropertySet properties = transform_properties();
        properties.add_property("filename", std::string(name));
        properties.add_property("parent_path", std::string("scenes"));
        try {
            TriangleMesh3f mesh(properties);
            FAIL() << "constructed";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Unsupported mesh file format.");
        }
    }
    PropertySet without_filename = transform_properties();
    without_filename.add_property("parent_path", std::string("scenes"));
    // Without a "filename" property, construction fails on the lookup of the missing property.
    EXPECT_THROW(TriangleMesh3f{without_filename}, PropertyDoesNotExistException);
}

TEST(ShapeRegistrationTest, FactoryCreatesShapesByTypeName) {
    // The callback registers both shape types. The second registration attempts below throw, which
    // shows the callback ran when the instance was created.
    ObjectFactoryType::set_registration_callback([] {
        register_Sphere3f();
        register_TriangleMesh3f();
    });
    PropertySet properties = transform_properties();
    properties.add_property("radius", 2.f);
    const auto sphere = std::dynamic_pointer_cast<Sphere3f>(
        ObjectFactoryType::instance().create_instance("sphere", properties));
    ASSERT_NE(sphere, nullptr);
    EXPECT_FLOAT_EQ(sphere->radius(), 2.f);
    EXPECT_THROW(register_TriangleMesh3f(), ObjectFactoryClassAlreadyRegisteredException);
    EXPECT_THROW(register_Sphere3f(), ObjectFactoryClassAlreadyRegisteredException);
    // An empty callback is installed so that no later use of the factory registers the two types
    // again.
    ObjectFactoryType::set_registration_callback([] {});
}

}  // namespace
}  // namespace lumora
