/*
 * Tests the Embree-backed intersector through a fixture that builds it from a shape list and
 * restores the thread's MXCSR register after each test. The tests compare nearest hits with the
 * brute-force intersector on random triangle soups. They check exact distances and shape ids on
 * two stacked unit triangles, what a miss leaves in the event, and when texture coordinates and
 * shading normals are interpolated or fall back. They also check that non-mesh shapes are refused,
 * that the caller's denormal modes survive creation and builds, that answers hold after a rebuild
 * and across threads, and that rays Embree would refuse come back as misses. A final test drives
 * the device error log directly.
 */
#include "pellux/rendering/intersector/embree_intersector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/exception.h"
#include "corvane/rendering/intersector/brute_force_intersector.h"
#include "math/transform.h"
#include "pellux/rendering/intersector/embree_device.h"
#include "pellux/rendering/shape/sphere.h"
#include "pellux/rendering/shape/triangle_mesh.h"
#include "support/mesh_builders.h"

namespace lumora {
namespace {

using test::make_mesh;
using test::MeshLists;
using test::transform_properties;

using ShapeList = std::vector<std::shared_ptr<Shape3f>>;
// Used both as an open max_t and as the distance every miss must report.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The triangle (0,0,0), (1,0,0), (0,1,0) and, when asked, a second one at z = -1.
MeshLists unit_triangles(int count = 1) {
    // Triangle k sits at z = -k, so a ray from (x, y, 1) going down meets the first at t = 1 and
    // the second at t = 2.
    MeshLists lists;
    for (int k = 0; k < count; ++k) {
        const float z = -static_cast<float>(k);
        // Indices are offset by the vertices already added, so with count 2 the lists are
        // positions 0..5 and indices {0, 1, 2, 3, 4, 5}.
        const auto base = static_cast<std::uint32_t>(lists.positions.size());
        lists.positions.insert(lists.positions.end(),
                               {Point3f(0, 0, z), Point3f(1, 0, z), Point3f(0, 1, z)});
        lists.position_indices.insert(lists.position_indices.end(), {base, base + 1, base + 2});
    }
    return lists;
}

// A soup of random triangles in [-1, 1]^3, with random vertex normals when asked.
MeshLists random_triangles(std::mt19937& rng, int count, bool with_normals) {
    std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
    // Corners stay within 0.4 per axis of their triangle's centre.
    std::uniform_real_distribution<float> offset(-0.4f, 0.4f);
    MeshLists lists;
    for (int i = 0; i < count; ++i) {
        const Point3f centre(coordinate(rng), coordinate(rng), coordinate(rng));
        for (int corner = 0; corner < 3; ++corner) {
            lists.positions.push_back(
                Point3f(centre + Vector3f(offset(rng), offset(rng), offset(rng))));
            // Each triangle owns its three vertices, so vertex 3i + corner is never shared between
            // triangles.
            lists.position_indices.push_back(static_cast<std::uint32_t>(3 * i + corner));
            if (with_normals) {
                // Shifting z by 2 puts that component in [1, 3], so the vector is never zero
                // before normalizing and every normal leans towards +z.
                const Vector3f n(coordinate(rng), coordinate(rng), coordinate(rng) + 2.0f);
                lists.normals.push_back(Normal3f(n.normalized()));
                lists.normal_indices.push_back(static_cast<std::uint32_t>(3 * i + corner));
            }
        }
    }
    return lists;
}

// Half the rays start in [-2, 2]^3 and half start six units back from a point in [-1, 1]^3,
// reaching that point at t = 6.
Ray3f random_ray(std::mt19937& rng) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    Vector3f direction;
    // Rejection sampling inside the unit ball gives directions uniform over the sphere; lengths
    // under 0.1 are also rejected so normalize never divides by a tiny norm.
    do {
        direction = Vector3f(unit(rng), unit(rng), unit(rng));
    } while (direction.squaredNorm() < 1e-2f || direction.squaredNorm() > 1.0f);
    direction.normalize();
    // Half of the rays start inside the geometry, half far outside aiming at it.
    if (std::uniform_int_distribution<int>(0, 1)(rng) == 0) {
        return Ray3f(Point3f(2.0f * unit(rng), 2.0f * unit(rng), 2.0f * unit(rng)), direction, 0.0f,
                     kInfinity);
    }
    const Point3f target(unit(rng), unit(rng), unit(rng));
    return Ray3f(Point3f(target - 6.0f * direction), direction, 0.0f, kInfinity);
}

// Scales each axis differently before rotating 0.7 rad about (1, 2, 3), then translates, so
// normals cannot be transformed like positions.
Transform44f rotated_scaled_moved() {
    Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
    m.block<3, 3>(0, 0) =
        Eigen::AngleAxisf(0.7f, Eigen::Vector3f(1, 2, 3).normalized()).toRotationMatrix() *
        Eigen::Vector3f(1.5f, 0.75f, 1.0f).asDiagonal();
    m.block<3, 1>(0, 3) = Eigen::Vector3f(0.2f, -0.3f, 0.1f);
    return Transform44f(m);
}

// Embree changes this thread's floating-point modes; the other tests get them back.
class EmbreeIntersectorTest : public ::testing::Test {
protected:
    void SetUp() override { saved_csr_ = _mm_getcsr(); }
    void TearDown() override { _mm_setcsr(saved_csr_); }

    // Shapes are moved into the build; the intersector takes default properties.
    static std::shared_ptr<EmbreeIntersector> build(ShapeList shapes) {
        auto intersector = std::make_shared<EmbreeIntersector>(PropertySet());
        intersector->build_acceleration_structure(std::move(shapes));
        return intersector;
    }

private:
    unsigned int saved_csr_ = 0;
};

void expect_near(const Vector3f& actual, const Vector3f& expected, float tolerance,
                 const std::string& what) {
    // Compares by Euclidean distance and prints both vectors on failure.
    EXPECT_LE((actual - expected).norm(), tolerance)
        << what << ": (" << actual.transpose() << ") vs (" << expected.transpose() << ")";
}

TEST_F(EmbreeIntersectorTest, ReportsTheSameNearestHitsAsBruteForce) {
    // A fixed seed keeps the scene and rays the same on every run.
    std::mt19937 rng(7);
    // Only the first mesh is transformed; the first and third carry vertex normals and the second
    // shades from its geometric frame.
    const ShapeList shapes = {make_mesh(random_triangles(rng, 80, true), rotated_scaled_moved()),
                              make_mesh(random_triangles(rng, 80, false)),
                              make_mesh(random_triangles(rng, 40, true))};
    const auto embree = build(shapes);
    BruteForceIntersector3f brute_force{PropertySet()};
    brute_force.build_acceleration_structure(shapes);

    int hits = 0;
    int ties = 0;
    for (int i = 0; i < 1000; ++i) {
        Ray3f ray = random_ray(rng);
        // Every fifth ray (200 of 1000) is limited to t in [5, 7], around the t = 6 at which
        // outside rays reach their target.
        if (i % 5 == 0) {
            ray.min_t = 5.0f;  // starts the search past the nearest surfaces of outside rays
            ray.max_t = 7.0f;
        }
        MediumEvent3f expected{};
        MediumEvent3f actual{};
        const bool expected_hit = brute_force.intersect(ray, expected);
        const bool actual_hit = embree->intersect(ray, actual);
        ASSERT_EQ(actual_hit, expected_hit) << "ray " << i;
        if (!expected_hit) {
            // A miss must still write infinity into t.
            EXPECT_EQ(actual.t, kInfinity);
            continue;
        }
        ++hits;
        EXPECT_NEAR(actual.t, expected.t, 1e-4f * expected.t) << "ray " << i;
        // A mesh holds many triangles, so the same triangle means the same shape and the same
        // geometric normal to within 1e-6.
        const bool same_triangle = actual.shape == expected.shape &&
                                   (actual.geo_frame.n - expected.geo_frame.n).norm() < 1e-6f;
        if (!same_triangle) {
            // Two surfaces met at the same distance: either may be reported.
            ++ties;
            // A differing surface is only accepted when the distances agree ten times more tightly
            // than for ordinary hits.
            EXPECT_NEAR(actual.t, expected.t, 1e-5f * expected.t) << "ray " << i;
            continue;
        }
        // Same triangle: the geometric frame is the same arithmetic on the same corners.
        EXPECT_EQ(actual.geo_frame.s, expected.geo_frame.s) << "ray " << i;
        EXPECT_EQ(actual.geo_frame.t, expected.geo_frame.t) << "ray " << i;
        EXPECT_EQ(actual.geo_frame.n, expected.geo_frame.n) << "ray " << i;
        // The barycentrics come from another ray-triangle test: equal up to rounding.
        expect_near(actual.p, expected.p, 1e-4f, "p");
        expect_near(actual.sh_frame.n, expected.sh_frame.n, 1e-3f, "shading normal");
        expect_near(actual.sh_frame.s, expected.sh_frame.s, 1e-2f, "shading tangent");
    }
    // The comparison saw enough hits to mean something, and few of them were ties.
    EXPECT_GT(hits, 400);
    EXPECT_LE(ties, 5);
}

TEST_F(EmbreeIntersectorTest, ShapeIdsAndRayRangeSelectTheSurface) {
    // The second mesh is moved to z = -1 by its transform, not by its positions, so its hits go
    // through the transformed geometry.
    const ShapeList shapes = {make_mesh(unit_triangles()),
                              make_mesh(unit_triangles(), Transform44f(Eigen::Matrix4f{
                                                              {1, 0, 0, 0},
                                                              {0, 1, 0, 0},
                                                              {0, 0, 1, -1},
                                                              {0, 0, 0, 1}}))};
    const auto intersector = build(shapes);
    struct Case {
        float min_t;
        float max_t;
        bool hit;
        float t;
        int shape;
    };
    // All rays start at (0.25, 0.25, 1) going down: the full range hits shape 0 at t = 1, min_t
    // 1.5 skips it and hits shape 1 at t = 2, max_t 0.5 ends before either, and min_t 2.5 starts
    // past both.
    const Case cases[] = {{0.0f, kInfinity, true, 1.0f, 0},
                          {1.5f, kInfinity, true, 2.0f, 1},
                          {0.0f, 0.5f, false, kInfinity, -1},
                          {2.5f, kInfinity, false, kInfinity, -1}};
    for (const Case& c : cases) {
        MediumEvent3f event{};
        const Ray3f ray(Point3f(0.25f, 0.25f, 1.0f), Vector3f(0, 0, -1), c.min_t, c.max_t);
        ASSERT_EQ(intersector->intersect(ray, event), c.hit) << c.min_t << " " << c.max_t;
        // Exact equality holds because the hits lie at distances float represents exactly.
        EXPECT_EQ(event.t, c.t);
        if (c.hit) {
            EXPECT_EQ(event.shape, shapes[c.shape].get());
            // p = origin + t * direction = (0.25, 0.25, 1 - t).
            expect_near(event.p, Vector3f(0.25f, 0.25f, 1.0f - c.t), 1e-6f, "p");
            EXPECT_EQ(event.geo_frame.n, Normal3f(0, 0, -1));
            EXPECT_EQ(event.sh_frame.n, event.geo_frame.n);  // no vertex normals
            EXPECT_EQ(event.sh_frame.s, event.geo_frame.s);
        }
    }
}

TEST_F(EmbreeIntersectorTest, MissChangesOnlyTheDistance) {
    // Runs on an empty scene as well as a one-triangle scene, so building with no geometry must
    // also work.
    for (const ShapeList& shapes : {ShapeList{}, ShapeList{make_mesh(unit_triangles())}}) {
        const auto intersector = build(shapes);
        MediumEvent3f event{};
        // Fields are pre-filled so the test can see that a miss writes t and leaves them
        // untouched.
        event.p = Point3f(1, 2, 3);
        event.geo_frame.n = Normal3f(0, 1, 0);
        event.sh_frame.s = Vector3f(1, 0, 0);
        event.uv = Point2f(0.5f, 0.25f);
        const Ray3f away(Point3f(0.25f, 0.25f, 1.0f), Vector3f(0, 0, 1), 0.0f, kInfinity);
        EXPECT_FALSE(intersector->intersect(away, event));
        EXPECT_EQ(event.t, kInfinity);
        EXPECT_EQ(event.p, Point3f(1, 2, 3));
        EXPECT_EQ(event.geo_frame.n, Normal3f(0, 1, 0));
        EXPECT_EQ(event.sh_frame.s, Vector3f(1, 0, 0));
        EXPECT_EQ(event.uv, Point2f(0.5f, 0.25f));
        EXPECT_EQ(event.shape, nullptr);
    }
}

TEST_F(EmbreeIntersectorTest, WritesTextureCoordinatesOnlyFromCompleteIndexLists) {
    // Hit at barycentrics u = 0.25 (second corner), v = 0.5 (third corner).
    const Ray3f ray(Point3f(0.25f, 0.5f, 1.0f), Vector3f(0, 0, -1), 0.0f, kInfinity);
    // With barycentrics (0.25, 0.5) the first-corner weight is 0.25, giving 0.25*(0.5, 0.5) +
    // 0.25*(1, 0.5) + 0.5*(0.5, 1) = (0.625, 0.75).
    const std::vector<Point2f> uvs = {Point2f(0.5f, 0.5f), Point2f(1.0f, 0.5f), Point2f(0.5f, 1.0f)};
    struct Case {
        const char* name;
        std::vector<std::int32_t> uv_indices;
        Point2f expected;
    };
    // Every incomplete case falls back to the raw barycentrics (0.25, 0.5). In "only some faces"
    // the hit face's own indices are valid, so the whole list is judged, not just the face that
    // was hit.
    const Case cases[] = {
        {"complete", {0, 1, 2, 0, 1, 2}, Point2f(0.625f, 0.75f)},
        {"none", {}, Point2f(0.25f, 0.5f)},
        {"only some faces", {0, 1, 2}, Point2f(0.25f, 0.5f)},
        {"index past the list", {0, 1, 3, 0, 1, 2}, Point2f(0.25f, 0.5f)},
        {"negative index", {0, -1, 2, 0, 1, 2}, Point2f(0.25f, 0.5f)},
    };
    for (const Case& c : cases) {
        // Two triangles need six uv indices to be complete; the ray hits only the first, at t = 1.
        MeshLists lists = unit_triangles(2);
        lists.uvs = uvs;
        lists.uv_indices = c.uv_indices;
        const auto intersector = build({make_mesh(std::move(lists))});
        MediumEvent3f event{};
        ASSERT_TRUE(intersector->intersect(ray, event)) << c.name;
        EXPECT_NEAR(event.uv.x(), c.expected.x(), 1e-6f) << c.name;
        EXPECT_NEAR(event.uv.y(), c.expected.y(), 1e-6f) << c.name;
    }
}

TEST_F(EmbreeIntersectorTest, ShadesWithVertexNormalsAndFallsBackForMissingCornerNormals) {
    MeshLists lists = unit_triangles(2);
    // With weights 0.25, 0.25 and 0.5 on these corner normals, the interpolated normal is (0.25,
    // 0.5, 0.25) before normalizing.
    lists.normals = {Normal3f(0, 0, 1), Normal3f(1, 0, 0), Normal3f(0, 1, 0)};
    // The second triangle has a corner without a normal (an OBJ face without normal indices).
    lists.normal_indices = {0, 1, 2, 0, 4294967295u, 2};
    const auto intersector = build({make_mesh(std::move(lists))});

    MediumEvent3f front{};
    ASSERT_TRUE(intersector->intersect(
        Ray3f(Point3f(0.25f, 0.5f, 1.0f), Vector3f(0, 0, -1), 0.0f, kInfinity), front));
    expect_near(front.sh_frame.n, Vector3f(Vector3f(0.25f, 0.5f, 0.25f).normalized()), 1e-6f,
                "interpolated shading normal");

    MediumEvent3f back{};
    ASSERT_TRUE(intersector->intersect(
        Ray3f(Point3f(0.25f, 0.5f, 1.0f), Vector3f(0, 0, -1), 1.5f, kInfinity), back));
    EXPECT_EQ(back.t, 2.0f);
    EXPECT_EQ(back.sh_frame.n, back.geo_frame.n);
    EXPECT_EQ(back.sh_frame.s, back.geo_frame.s);
}

TEST_F(EmbreeIntersectorTest, RefusesShapesThatAreNotTriangleMeshes) {
    PropertySet sphere_properties = transform_properties();
    sphere_properties.add_property("radius", 1.0f);
    auto intersector = std::make_shared<EmbreeIntersector>(PropertySet());
    try {
        // The sphere is at index 1, and the message must name that index, its kind, and the quoted
        // string "brute_force".
        intersector->build_acceleration_structure(
            {make_mesh(unit_triangles()), std::make_shared<Sphere3f>(sphere_properties)});
        FAIL() << "a sphere was accepted";
    } catch (const Exception& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("shape 1 is a sphere"));
        EXPECT_THAT(error.what(), ::testing::HasSubstr("\"brute_force\""));
    }
}

TEST_F(EmbreeIntersectorTest, CreationAndBuildLeaveTheCallersDenormalModesAsTheyWere) {
    // Flush-to-zero and denormals-are-zero, each off and on, the others as the thread had them.
    for (const unsigned int modes : {0x0000u, 0x8000u, 0x0040u, 0x8040u}) {
        SCOPED_TRACE(modes);
        // Clears just those two bits and sets the combination under test, keeping the thread's
        // other bits.
        _mm_setcsr((_mm_getcsr() & ~0x8040u) | modes);
        // The control bits; the low six are sticky exception flags that arithmetic sets.
        const auto control = [] { return _mm_getcsr() & 0xFFC0u; };
        const unsigned int before = control();
        EmbreeIntersector intersector{PropertySet()};
        EXPECT_EQ(control(), before) << "after creation";
        intersector.build_acceleration_structure({make_mesh(unit_triangles())});
        EXPECT_EQ(control(), before) << "after the build";
        // A second build replaces the first scene and must also leave the modes alone.
        intersector.build_acceleration_structure({make_mesh(unit_triangles(2))});
        EXPECT_EQ(control(), before) << "after a rebuild";
        EXPECT_EQ(intersector.to_string(), "EmbreeIntersector");
    }
}

TEST_F(EmbreeIntersectorTest, RebuildAndConcurrentQueriesGiveTheSameAnswers) {
    std::mt19937 rng(11);
    const ShapeList shapes = {make_mesh(random_triangles(rng, 100, true), rotated_scaled_moved())};
    auto intersector = std::make_shared<EmbreeIntersector>(PropertySet());
    intersector->build_acceleration_structure({make_mesh(unit_triangles())});
    // Answers below must come from this second scene, with no trace of the single triangle.
    intersector->build_acceleration_structure(shapes);  // replaces the first scene

    std::vector<Ray3f> rays;
    std::vector<float> expected;
    // Reference distances are taken on this thread before any concurrent query starts.
    for (int i = 0; i < 400; ++i) {
        rays.push_back(random_ray(rng));
        MediumEvent3f event{};
        intersector->intersect(rays.back(), event);
        expected.push_back(event.t);
    }
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread) {
        // Each thread writes only its own counter slot, so no counter is shared between threads.
        threads.emplace_back([&, thread] {
            for (std::size_t i = 0; i < rays.size(); ++i) {
                MediumEvent3f event{};
                intersector->intersect(rays[i], event);
                // Exact float comparison: the same ray against the same scene must give the same
                // bits on any thread.
                mismatches[thread] += event.t != expected[i];
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// Embree asserts on rays it does not accept and ends the process: whatever made such a ray, the
// query must come back as a miss. Rays at the edge of what Embree accepts still reach it.
TEST_F(EmbreeIntersectorTest, SurvivesRaysThatEmbreeRefuses) {
    const auto intersector = build({make_mesh(unit_triangles())});
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    // beyond is the next float above the accepted limit, so the cases straddle the boundary by one
    // step.
    const float limit = kEmbreeLargestRayComponent;
    const float beyond = std::nextafter(limit, kInfinity);
    const Point3f above(0.25f, 0.25f, 1.0f);
    const Vector3f down(0.0f, 0.0f, -1.0f);
    struct Case {
        const char* name;
        Ray3f ray;
        float expected_t;  // +infinity: a miss
    };
    const Case cases[] = {
        {"NaN origin", Ray3f(Point3f(kNaN, 0.25f, 1.0f), down, 0.0f, kInfinity), kInfinity},
        {"infinite origin", Ray3f(Point3f(0.25f, -kInfinity, 1.0f), down, 0.0f, kInfinity), kInfinity},
        {"origin beyond Embree's range", Ray3f(Point3f(0.25f, 0.25f, beyond), down, 0.0f, kInfinity), kInfinity},
        {"NaN direction", Ray3f(above, Vector3f(0.0f, kNaN, -1.0f), 0.0f, kInfinity), kInfinity},
        {"infinite direction", Ray3f(above, Vector3f(0.0f, 0.0f, -kInfinity), 0.0f, kInfinity), kInfinity},
        {"direction beyond Embree's range", Ray3f(above, Vector3f(0.0f, 0.0f, -beyond), 0.0f, kInfinity),
         kInfinity},
        {"negative min_t", Ray3f(above, down, -1.0f, kInfinity), kInfinity},
        {"NaN min_t", Ray3f(above, down, kNaN, kInfinity), kInfinity},
        {"NaN max_t", Ray3f(above, down, 0.0f, kNaN), kInfinity},
        {"every field NaN", Ray3f(Point3f(kNaN, kNaN, kNaN), Vector3f(kNaN, kNaN, kNaN), kNaN, kNaN), kInfinity},
        // What Embree takes reaches it and is answered as usual.
        {"min_t of -0", Ray3f(above, down, -0.0f, kInfinity), 1.0f},
        {"direction at the edge of Embree's range", Ray3f(above, Vector3f(0.0f, 0.0f, -limit), 0.0f, kInfinity),
         1.0f / limit},
        {"origin at the edge of Embree's range", Ray3f(Point3f(0.25f, 0.25f, limit), down, 0.0f, kInfinity),
         limit},
        {"zero direction", Ray3f(above, Vector3f(0.0f, 0.0f, 0.0f), 0.0f, kInfinity), kInfinity},
        {"min_t above max_t", Ray3f(above, down, 2.0f, 0.5f), kInfinity},
        {"infinite min_t", Ray3f(above, down, kInfinity, kInfinity), kInfinity},
        {"max_t of -infinity", Ray3f(above, down, 0.0f, -kInfinity), kInfinity},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediumEvent3f event{};
        // The call's return value must match whether a finite distance is expected.
        EXPECT_EQ(intersector->intersect(c.ray, event), c.expected_t != kInfinity);
        EXPECT_FLOAT_EQ(event.t, c.expected_t);
    }
}

TEST(EmbreeDeviceTest, EmbreeFailuresBecomeExceptionsWithEmbreesMessage) {
    EmbreeErrorLog device_errors;
    // An unparsable configuration string must surface as an exception carrying the creation step.
    EXPECT_THAT([&] { make_embree_device("threads=not-a-number", device_errors); },
                ::testing::ThrowsMessage<Exception>(
                    ::testing::HasSubstr("Embree failed while creating its device")));

    EmbreeErrorLog errors;
    const EmbreeDeviceHandle device = make_embree_device(nullptr, errors);
    const EmbreeSceneHandle scene(rtcNewScene(device.get()));
    errors.throw_if_failed(device.get(), "creating a scene");  // no error: no throw
    // Both geometries are attached under id 0, so the second attach makes Embree record an error.
    for (int k = 0; k < 2; ++k) {
        const EmbreeGeometryHandle geometry(rtcNewGeometry(device.get(), RTC_GEOMETRY_TYPE_TRIANGLE));
        rtcAttachGeometryByID(scene.get(), geometry.get(), 0);  // the second one reuses the id
    }
    // The thrown message must join the step, Embree's own text and the error code name.
    EXPECT_THAT([&] { errors.throw_if_failed(device.get(), "adding shape 0"); },
                ::testing::ThrowsMessage<Exception>(::testing::AllOf(
                    ::testing::HasSubstr("Embree failed while adding shape 0: "),
                    ::testing::HasSubstr("invalid geometry ID"),
                    ::testing::HasSubstr("RTC_ERROR_INVALID_OPERATION"))));
    // Throwing consumes the logged error, so the next check finds nothing and does not throw.
    errors.throw_if_failed(device.get(), "the next step");  // reported once only
}

}  // namespace
}  // namespace lumora
