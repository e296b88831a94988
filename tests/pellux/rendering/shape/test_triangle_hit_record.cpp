// Which acceleration structure finds a hit must not change the picture: the mesh's own test
// (through the brute-force intersector), the octree and Embree return the same hit records,
// texture coordinates included.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "corvane/rendering/intersector/brute_force_intersector.h"
#include "pellux/rendering/intersector/embree_intersector.h"
#include "pellux/rendering/intersector/octree_intersector.h"
#include "support/mesh_builders.h"

namespace lumora {
namespace {

using test::make_mesh;
using test::MeshLists;

using ShapeList = std::vector<std::shared_ptr<Shape3f>>;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The unit square at x offset `x` in the plane z = 0, as the triangles (a, b, c) and (a, c, d).
MeshLists square_at(float x) {
    MeshLists lists;
    lists.positions = {Point3f(x, 0, 0), Point3f(x + 1, 0, 0), Point3f(x + 1, 1, 0), Point3f(x, 1, 0)};
    lists.position_indices = {0, 1, 2, 0, 2, 3};
    return lists;
}

// Three squares side by side: with texture coordinates u = 0.1 + 0.8 x, v = 0.2 + 0.4 y; with
// indices for one triangle only; without any. The last two fall back to the barycentric weights.
ShapeList textured_scene() {
    MeshLists textured = square_at(0);
    textured.uvs = {Point2f(0.1f, 0.2f), Point2f(0.9f, 0.2f), Point2f(0.9f, 0.6f), Point2f(0.1f, 0.6f)};
    textured.uv_indices = {0, 1, 2, 0, 2, 3};
    MeshLists partial = square_at(2);
    partial.uvs = textured.uvs;
    partial.uv_indices = {0, 1, 2};
    return {make_mesh(textured), make_mesh(partial), make_mesh(square_at(4))};
}

Ray3f down_at(float x, float y) {
    return Ray3f(Point3f(x, y, 1), Vector3f(0, 0, -1), 0.f, kInfinity);
}

struct Intersectors {
    BruteForceIntersector3f brute_force{PropertySet()};
    OctreeIntersector octree{PropertySet()};
    EmbreeIntersector embree{PropertySet()};

    explicit Intersectors(const ShapeList& shapes) {
        brute_force.build_acceleration_structure(shapes);
        octree.build_acceleration_structure(shapes);
        embree.build_acceleration_structure(shapes);
    }
};

TEST(TriangleHitRecordTest, EveryIntersectorWritesTheSameTextureCoordinates) {
    const ShapeList shapes = textured_scene();
    const Intersectors intersectors(shapes);
    const struct {
        const char* name;
        const IntersectorType<float, 3>& intersector;
    } each[] = {{"brute_force", intersectors.brute_force}, {"octree", intersectors.octree},
                {"embree", intersectors.embree}};

    const struct {
        float x;
        float y;
        Point2f uv;
    } known[] = {
        {0.25f, 0.5f, Point2f(0.3f, 0.4f)},    // interpolated texture coordinates
        {0.75f, 0.25f, Point2f(0.7f, 0.3f)},
        {2.75f, 0.25f, Point2f(0.5f, 0.25f)},  // only some faces have them: (u, v)
        {4.75f, 0.25f, Point2f(0.5f, 0.25f)},  // none: (u, v)
    };
    for (const auto& intersector : each) {
        SCOPED_TRACE(intersector.name);
        for (const auto& k : known) {
            MediumEvent3f event{};
            ASSERT_TRUE(intersector.intersector.intersect(down_at(k.x, k.y), event)) << k.x << ", " << k.y;
            EXPECT_NEAR(event.uv.x(), k.uv.x(), 1e-5f) << k.x << ", " << k.y;
            EXPECT_NEAR(event.uv.y(), k.uv.y(), 1e-5f) << k.x << ", " << k.y;
        }
    }

    // A grid over all three squares: the same hits and the same records.
    int hits = 0;
    for (float x = -0.05f; x < 5.1f; x += 0.1f) {
        for (float y = -0.03f; y < 1.1f; y += 0.1f) {  // off the squares' diagonals
            MediumEvent3f reference{};
            const bool hit = intersectors.brute_force.intersect(down_at(x, y), reference);
            hits += hit ? 1 : 0;
            for (const auto& other : {each[1], each[2]}) {
                MediumEvent3f event{};
                ASSERT_EQ(other.intersector.intersect(down_at(x, y), event), hit) << other.name << " at " << x << ", " << y;
                if (!hit) {
                    continue;
                }
                EXPECT_EQ(event.shape, reference.shape) << other.name << " at " << x << ", " << y;
                EXPECT_NEAR(event.uv.x(), reference.uv.x(), 1e-5f) << other.name << " at " << x << ", " << y;
                EXPECT_NEAR(event.uv.y(), reference.uv.y(), 1e-5f) << other.name << " at " << x << ", " << y;
                EXPECT_EQ(event.geo_frame.n, reference.geo_frame.n) << other.name << " at " << x << ", " << y;
            }
        }
    }
    EXPECT_GT(hits, 100);
}

}  // namespace
}  // namespace lumora
