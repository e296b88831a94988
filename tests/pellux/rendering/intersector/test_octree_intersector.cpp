#include "pellux/rendering/intersector/octree_intersector.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/exception.h"
#include "core/object_factory.h"
#include "corvane/rendering/intersector/brute_force_intersector.h"
#include "pellux/rendering/shape/sphere.h"
#include "support/hit_records.h"
#include "support/log_capture.h"
#include "support/mesh_builders.h"

namespace lumora {
namespace {

using test::make_mesh;
using test::same_hit_record;
using test::MeshLists;
using test::rotation;
using test::transform_properties;

using ShapeList = std::vector<std::shared_ptr<Shape3f>>;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

std::unique_ptr<OctreeIntersector> build_octree_over(const ShapeList& shapes) {
    auto octree = std::make_unique<OctreeIntersector>(PropertySet());
    octree->build_acceleration_structure(shapes);
    return octree;
}

// Eleven triangles or more, spread over the scene box [0, 4] x [0, 1] x [0, 2].
MeshLists spread_triangles(int count) {
    MeshLists lists;
    lists.add_triangle(Point3f(0, 0, 0), Point3f(0.1f, 0, 0), Point3f(0, 0.1f, 0));
    lists.add_triangle(Point3f(4, 1, 2), Point3f(3.9f, 1, 2), Point3f(4, 0.9f, 2));
    for (int i = 2; i < count; ++i) {
        const float x = 0.2f + 3.6f * static_cast<float>(i) / static_cast<float>(count);
        lists.add_triangle(Point3f(x, 0.5f, 1), Point3f(x + 0.05f, 0.5f, 1), Point3f(x, 0.55f, 1));
    }
    return lists;
}

TEST(OctreeIntersectorTest, EmptySceneBuildsNoTree) {
    for (const ShapeList& shapes : {ShapeList{}, ShapeList{make_mesh(MeshLists{})}}) {
        test::LogCapture log;
        const auto octree = build_octree_over(shapes);
        EXPECT_EQ(octree->root(), nullptr);
        EXPECT_NE(log.text().find("Total node count: 0"), std::string::npos);
        EXPECT_NE(log.text().find("Number of leaf nodes: 0 (0%)"), std::string::npos);
        MediumEvent3f event;
        event.p = Point3f(1, 2, 3);
        EXPECT_FALSE(octree->intersect(Ray3f(Point3f(0, 0, -1), Vector3f(0, 0, 1), 0.f, kInfinity), event));
        EXPECT_EQ(event.t, kInfinity);
        EXPECT_EQ(event.p, Point3f(1, 2, 3));
    }
}

TEST(OctreeIntersectorTest, RefusesShapesThatAreNotMeshes) {
    PropertySet properties = transform_properties();
    properties.add_property("radius", 1.f);
    OctreeIntersector octree{PropertySet()};
    try {
        octree.build_acceleration_structure(
            ShapeList{make_mesh(spread_triangles(2)), std::make_shared<Sphere3f>(properties)});
        FAIL() << "a sphere was accepted";
    } catch (const Exception& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("shape 1 is a sphere"), std::string::npos) << message;
        EXPECT_NE(message.find("\"brute_force\""), std::string::npos) << message;
    }
}

TEST(OctreeIntersectorTest, TreeShapeAndStatistics) {
    {
        test::LogCapture log;
        const auto octree = build_octree_over(ShapeList{make_mesh(spread_triangles(10))});
        ASSERT_NE(octree->root(), nullptr);
        EXPECT_EQ(octree->root()->sub_shape_ids.size(), 10u);
        // The root is a cube on the scene box's minimum corner with its longest side.
        EXPECT_EQ(octree->root()->bounds.min_point, Point3f(0, 0, 0));
        EXPECT_EQ(octree->root()->bounds.max_point, Point3f(4, 4, 4));
        const std::string text = log.text();
        for (const char* line : {"DEPTH HISTOGRAM", "Depth: 0 Count: 1", "SUB SHPADE PER LEAVE",
                                 "Sub shape count: 10 Frequency: 1", "MEMORY FOOTPRINT",
                                 "Consumed memory in bytes: 88 Frequency: 1", "Total node count: 1",
                                 "Number of interior nodes: 0 (0%)", "Number of leaf nodes: 1 (100%)",
                                 "Average number of triangles per leaf node: 10", "Memory footprint: "}) {
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        }
    }
    {
        const auto octree = build_octree_over(ShapeList{make_mesh(spread_triangles(11))});
        ASSERT_NE(octree->root(), nullptr);
        EXPECT_TRUE(octree->root()->sub_shape_ids.empty());
    }
    {
        // Twelve triangles that lie on one another cross the same children: no split separates
        // them, and the root stays a leaf with all of them.
        MeshLists stack;
        for (int i = 0; i < 12; ++i) {
            stack.add_triangle(Point3f(0, 0, 0.5f), Point3f(2, 0, 0.5f), Point3f(0, 2, 0.5f));
        }
        const auto octree = build_octree_over(ShapeList{make_mesh(stack)});
        ASSERT_NE(octree->root(), nullptr);
        EXPECT_EQ(octree->root()->sub_shape_ids.size(), 12u);
    }
}

// A node listing `count` identifiers, with the given children.
std::unique_ptr<OctreeNode> stats_node(std::size_t count,
                                       std::vector<std::pair<int, std::unique_ptr<OctreeNode>>> children = {}) {
    auto node = std::make_unique<OctreeNode>();
    node->sub_shape_ids.resize(count);
    for (auto& [index, child] : children) {
        node->children[static_cast<std::size_t>(index)] = std::move(child);
    }
    return node;
}

TEST(OctreeIntersectorTest, StatisticsCountEveryNodeAndAddUp) {
    // An interior root that keeps two triangles, leaves of 3, 3 and 1,500 (a crowded leaf), and an
    // interior node of its own between the root and the crowded leaf.
    std::vector<std::pair<int, std::unique_ptr<OctreeNode>>> inner;
    inner.emplace_back(7, stats_node(1500));
    std::vector<std::pair<int, std::unique_ptr<OctreeNode>>> children;
    children.emplace_back(0, stats_node(3));
    children.emplace_back(1, stats_node(3));
    children.emplace_back(5, stats_node(0, std::move(inner)));
    const std::unique_ptr<OctreeNode> root = stats_node(2, std::move(children));

    OctreeStats stats;
    stats.collect_stats(root.get(), 0);
    EXPECT_EQ(stats.node_count, 5);
    EXPECT_EQ(stats.interior_node_count, 2);
    EXPECT_EQ(stats.leaf_node_count, 3);
    EXPECT_EQ(stats.total_sub_shape_count, 1506);
    EXPECT_EQ(stats.memory_footprint_bytes, 24 + 8 + 2 * 32 + 12008);
    EXPECT_EQ(stats.depth_histogram, (std::map<int, int>{{0, 1}, {1, 3}, {2, 1}}));
    EXPECT_EQ(stats.sub_shape_count_histogram, (std::map<int, int>{{3, 2}, {1500, 1}}));
    EXPECT_EQ(stats.memory_histogram, (std::map<int, int>{{8, 1}, {24, 1}, {32, 2}, {12008, 1}}));

    // A second walk adds to the first; a null node adds nothing.
    stats.collect_stats(root->children[5].get(), 1);
    stats.collect_stats(nullptr, 0);
    EXPECT_EQ(stats.node_count, 7);
    EXPECT_EQ(stats.depth_histogram, (std::map<int, int>{{0, 1}, {1, 4}, {2, 2}}));
    EXPECT_EQ(stats.sub_shape_count_histogram, (std::map<int, int>{{3, 2}, {1500, 2}}));
}

// Deleting a tree frees the room of the nodes that came from the heap only (under the address
// sanitizer, a leak or a free of arena room fails); the arena's room goes with the arena.
TEST(OctreeIntersectorTest, NodesOfAnArenaAndOfTheHeapMixInOneTree) {
    ObjectArena room = make_octree_node_room();
    std::unique_ptr<OctreeNode> root = make_octree_node(&room);
    root->children[3] = make_octree_node(nullptr);
    root->children[3]->children[1] = make_octree_node(&room);
    root->children[3]->children[1]->sub_shape_ids.resize(1000);
    root->children[5] = std::make_unique<OctreeNode>();
    root->children[5]->sub_shape_ids.resize(3);
    EXPECT_EQ(reference_count(root.get()), 1003u);
    root.reset();
    room.clear();
    root = make_octree_node(&room);
    EXPECT_TRUE(root->is_leaf());
}

TEST(OctreeIntersectorTest, RayRangeAndTies) {
    MeshLists lists;
    lists.add_triangle(Point3f(0, 0, 2), Point3f(1, 0, 2), Point3f(0, 1, 2));
    lists.add_triangle(Point3f(0, 0, 0), Point3f(1, 0, 0), Point3f(0, 1, 0));
    lists.add_triangle(Point3f(0, 0, 0), Point3f(1, 0, 0), Point3f(0, 1, 0));
    lists.normals = {Normal3f(1, 0, 0), Normal3f(0, 1, 0)};
    lists.normal_indices = {0, 0, 0, 0, 0, 0, 1, 1, 1};
    const auto mesh = make_mesh(lists);
    const auto octree = build_octree_over(ShapeList{mesh});
    const Point3f below(0.25f, 0.25f, -1);
    const Vector3f up(0, 0, 1);

    MediumEvent3f event;
    event.uv = Point2f(0.5f, 0.75f);
    ASSERT_TRUE(octree->intersect(Ray3f(below, up, 0.f, kInfinity), event));
    EXPECT_FLOAT_EQ(event.t, 1.f);
    EXPECT_EQ(event.shape, mesh.get());
    EXPECT_EQ(event.geo_frame.n, Normal3f(0, 0, -1));
    // Of the two triangles at the same distance the later one is reported.
    EXPECT_EQ(event.sh_frame.n, Normal3f(0, 1, 0));
    EXPECT_EQ(event.uv, Point2f(0.25f, 0.25f));  // the barycentric weights: the mesh has no uvs

    struct Case {
        const char* name;
        Ray3f ray;
        bool hit;
        float t;
    };
    const Case cases[] = {
        {"exactly at min_t", Ray3f(below, up, 1.f, kInfinity), true, 1.f},
        {"past min_t: the far triangle", Ray3f(below, up, 1.5f, kInfinity), true, 3.f},
        {"negative min_t does not reach behind the origin", Ray3f(Point3f(0.25f, 0.25f, 1), up, -5.f, kInfinity),
         true, 1.f},
        // A shadow ray ending before the far triangle is not blocked by it.
        {"beyond max_t", Ray3f(Point3f(0.25f, 0.25f, 1), up, 0.f, 0.9f), false, 0.f},
        {"parallel to an axis plane", Ray3f(Point3f(-1, 0.25f, 1), Vector3f(1, 0, 0), 0.f, kInfinity), false, 0.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediumEvent3f record;
        EXPECT_EQ(octree->intersect(c.ray, record), c.hit);
        if (c.hit) {
            EXPECT_FLOAT_EQ(record.t, c.t);
        } else {
            EXPECT_EQ(record.t, kInfinity);
        }
    }
}

TEST(OctreeIntersectorTest, TriangleWithoutUsableCornerNormalsUsesTheGeometricFrame) {
    MeshLists lists;
    lists.add_triangle(Point3f(0, 0, 0), Point3f(1, 0, 0), Point3f(0, 1, 0));
    lists.normals = {Normal3f(1, 0, 0)};
    lists.normal_indices = {0, 4294967295u, 0};
    const auto octree = build_octree_over(ShapeList{make_mesh(lists)});
    MediumEvent3f event;
    ASSERT_TRUE(octree->intersect(Ray3f(Point3f(0.25f, 0.25f, 1), Vector3f(0, 0, -1), 0.f, kInfinity), event));
    EXPECT_EQ(event.sh_frame.n, event.geo_frame.n);
}

// A quad on the maximum face of the root cube, and a rotated mesh that sticks out of the box its
// own bounds() reports: the octree finds both.
TEST(OctreeIntersectorTest, GeometryOnTheSceneBoundaryIsFound) {
    MeshLists lists = spread_triangles(12);
    lists.add_quad(Point3f(4, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 2));
    const auto scene = make_mesh(lists);
    const auto octree = build_octree_over(ShapeList{scene});
    MediumEvent3f event;
    ASSERT_TRUE(octree->intersect(Ray3f(Point3f(5, 0.3f, 0.3f), Vector3f(-1, 0, 0), 0.f, kInfinity), event));
    EXPECT_FLOAT_EQ(event.t, 1.f);
    ASSERT_TRUE(octree->intersect(Ray3f(Point3f(3.5f, 0.3f, 0.3f), Vector3f(1, 0, 0), 0.f, kInfinity), event));
    EXPECT_FLOAT_EQ(event.t, 0.5f);

    MeshLists bar = spread_triangles(12);
    // A quarter turn about z: the object-space box [0,4] x [0,1] turns into [-1,0] x [0,4], but
    // bounds() reports the corners (0,0) and (-1,4) only.
    const auto turned = make_mesh(bar, rotation(Vector3f(0, 0, 1), std::numbers::pi_v<float> / 2));
    const auto turned_octree = build_octree_over(ShapeList{turned});
    BruteForceIntersector3f brute{PropertySet()};
    brute.build_acceleration_structure(ShapeList{turned});
    int hits = 0;
    for (int i = 0; i < 40; ++i) {
        const float y = 0.2f + 3.6f * static_cast<float>(i) / 40.f;
        const Ray3f ray(Point3f(-0.52f, y, 5), Vector3f(0.f, 0.f, -1.f), 0.f, kInfinity);
        MediumEvent3f expected;
        MediumEvent3f actual;
        const bool expected_hit = brute.intersect(ray, expected);
        ASSERT_EQ(turned_octree->intersect(ray, actual), expected_hit) << y;
        if (expected_hit) {
            ++hits;
            EXPECT_EQ(actual.t, expected.t) << y;
        }
    }
    EXPECT_GT(hits, 0);
}

// Every identifier listed by a leaf or kept at an interior node.
void collect_ids(const OctreeNode* node, std::vector<SubShapeIdentifier>& ids) {
    if (node == nullptr) {
        return;
    }
    ids.insert(ids.end(), node->sub_shape_ids.begin(), node->sub_shape_ids.end());
    for (const auto& child : node->children) {
        collect_ids(child.get(), ids);
    }
}

// The tree lists every triangle of every mesh that a ray can hit, under its own mesh and index,
// and none with two equal corners, whatever the meshes' sizes (empty ones too, and lists long
// enough to be gathered in several runs side by side).
TEST(OctreeIntersectorTest, ListsEveryHittableTriangleOfEveryMesh) {
    const auto strip = [](int count, float z) {
        MeshLists lists;
        for (int i = 0; i < count; ++i) {
            const float x = 0.001f * static_cast<float>(i);
            // Every seventh triangle collapses to a segment.
            const Point3f far = i % 7 == 3 ? Point3f(x, 0, z) : Point3f(x, 0.01f, z);
            lists.add_triangle(Point3f(x, 0, z), Point3f(x + 0.001f, 0, z), far);
        }
        return lists;
    };
    const int sizes[] = {40000, 0, 5, 20000};
    ShapeList shapes;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;
    for (std::uint32_t mesh = 0; mesh < std::size(sizes); ++mesh) {
        shapes.push_back(make_mesh(strip(sizes[mesh], static_cast<float>(mesh))));
        for (int i = 0; i < sizes[mesh]; ++i) {
            if (i % 7 != 3) {
                expected.emplace_back(mesh, static_cast<std::uint32_t>(i));
            }
        }
    }
    const auto octree = build_octree_over(shapes);
    std::vector<SubShapeIdentifier> ids;
    collect_ids(octree->root(), ids);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> listed;
    for (const SubShapeIdentifier& id : ids) {
        listed.emplace_back(id.shape_id, id.sub_shape_id);
    }
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    EXPECT_EQ(listed, expected);
}

// A floor along x from lo to hi with a wall in the plane x = hi. With these bounds lo + (hi - lo)
// rounds below hi in float: the wall lies on the scene's upper face and must still be in the tree.
TEST(OctreeIntersectorTest, WallOnTheUpperFaceOfRoundBoundsIsKept) {
    const std::pair<float, float> bounds[] = {{-2.1f, 10.2f}, {-3.8f, 6.6f}, {-1.4f, 7.f}, {-4.3f, -0.7f},
                                              {-3.1f, 12.8f}, {-1.3f, 4.9f}};
    for (const auto& [lo, hi] : bounds) {
        SCOPED_TRACE(testing::Message() << lo << " to " << hi);
        MeshLists lists;
        for (int i = 0; i < 12; ++i) {
            const float z = static_cast<float>(i) / 12.f;
            lists.add_quad(Point3f(lo, 0, z), Vector3f(hi - lo, 0, 0), Vector3f(0, 0, 1.f / 12.f));
        }
        const auto first_wall_triangle = static_cast<std::uint32_t>(lists.position_indices.size() / 3);
        lists.add_quad(Point3f(hi, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1));
        const auto octree = build_octree_over(ShapeList{make_mesh(lists)});
        std::vector<SubShapeIdentifier> ids;
        collect_ids(octree->root(), ids);
        for (std::uint32_t wall = first_wall_triangle; wall < first_wall_triangle + 2; ++wall) {
            EXPECT_TRUE(std::any_of(ids.begin(), ids.end(), [&](const SubShapeIdentifier& id) {
                return id.sub_shape_id == wall;
            })) << "wall triangle " << wall;
        }
        MediumEvent3f event;
        ASSERT_TRUE(octree->intersect(Ray3f(Point3f(lo + 0.5f, 0.4f, 0.6f), Vector3f(1, 0, 0), 0.f, kInfinity), event));
        EXPECT_FLOAT_EQ(event.p.x(), hi);
    }
}

struct AgreementScene {
    ShapeList shapes;
    AxisAlignedBoundingBox3f box;
};

// Rotated random meshes, alone (they then set the scene's box) or inside an axis-aligned box
// of quads whose faces are the scene's minimum and maximum faces.
AgreementScene agreement_scene(std::mt19937& rng, bool with_walls) {
    AgreementScene scene;
    scene.shapes.push_back(make_mesh(test::random_triangles(rng, 90),
                                     translate(0.5f, 0.2f, 0.1f) * rotation(Vector3f(1, 2, 3), 0.7f)));
    scene.shapes.push_back(make_mesh(test::random_triangles(rng, 90, 0.2f),
                                     translate(2.f, 0.f, 0.f) * rotation(Vector3f(-1, 0.5f, 1), 2.1f)));
    if (!with_walls) {
        scene.box = AxisAlignedBoundingBox3f(Point3f(-2, -2.5f, -2.5f), Point3f(4.5f, 2.5f, 2.5f));
        return scene;
    }
    MeshLists walls;
    const Point3f lo(-3.f, -3.f, -3.f);
    const Vector3f size(9.f, 6.f, 6.f);
    for (int axis = 0; axis < 3; ++axis) {
        Vector3f edge_u = Vector3f::Zero();
        Vector3f edge_v = Vector3f::Zero();
        edge_u[(axis + 1) % 3] = size[(axis + 1) % 3];
        edge_v[(axis + 2) % 3] = size[(axis + 2) % 3];
        Vector3f offset = Vector3f::Zero();
        offset[axis] = size[axis];
        walls.add_quad(lo, edge_u, edge_v);
        walls.add_quad(Point3f(lo + offset), edge_u, edge_v);
    }
    // Small quads on the maximum x face of the root cube [-3, 6]^3, and on its split planes
    // x = 1.5 and y = 1.5.
    for (int i = 0; i < 12; ++i) {
        const float a = -3.f + 0.5f * static_cast<float>(i);
        walls.add_quad(Point3f(6.f, a, -1.f), Vector3f(0, 0.3f, 0), Vector3f(0, 0, 0.5f));
        walls.add_quad(Point3f(1.5f, a, -3.f), Vector3f(0, 0.3f, 0), Vector3f(0, 0, 6.f));
        walls.add_quad(Point3f(a, 1.5f, 0.f), Vector3f(0.3f, 0, 0), Vector3f(0, 0, 0.7f));
    }
    scene.shapes.push_back(make_mesh(walls));
    scene.box = AxisAlignedBoundingBox3f(lo, Point3f(lo + size));
    return scene;
}

class OctreeAgreementTest : public ::testing::TestWithParam<bool> {};

TEST_P(OctreeAgreementTest, AgreesWithBruteForceOnRandomRays) {
    std::mt19937 rng(20240611);
    const AgreementScene scene = agreement_scene(rng, GetParam());
    const auto octree = build_octree_over(scene.shapes);
    BruteForceIntersector3f brute{PropertySet()};
    brute.build_acceleration_structure(scene.shapes);

    std::uniform_real_distribution<float> unit(0.f, 1.f);
    std::normal_distribution<float> gaussian;
    const Vector3f size = scene.box.max_point - scene.box.min_point;
    int hits = 0;
    int mismatches = 0;
    for (int i = 0; i < 700; ++i) {
        // Origins inside and around the scene box; every fifth ray axis-aligned.
        const Point3f origin(scene.box.min_point +
                             Vector3f(size.cwiseProduct(Vector3f(unit(rng), unit(rng), unit(rng)) * 1.6f -
                                                        Vector3f::Constant(0.3f))));
        // Most rays aim at a random point of a random triangle of the rotated meshes.
        Vector3f direction(gaussian(rng), gaussian(rng), gaussian(rng));
        if (i % 5 != 0 && i % 7 != 0) {
            const auto& mesh = static_cast<const TriangleMesh3f&>(*scene.shapes[i % 2]);
            const std::size_t triangle = rng() % mesh.triangle_count();
            const float u = unit(rng);
            const float v = unit(rng) * (1.f - u);
            const auto corner = [&](int k) {
                return Point3f(mesh.transform() * mesh.positions()[mesh.position_indices()[3 * triangle + k]]);
            };
            direction = interpolate_barycentric(corner(0), corner(1), corner(2), u, v) - origin;
        } else if (i % 5 == 0) {
            direction = Vector3f::Zero();
            direction[i % 3] = unit(rng) < 0.5f ? -1.f : 1.f;
        }
        const Ray3f ray(origin, direction.normalized(), 0.f, kInfinity);
        MediumEvent3f expected;
        MediumEvent3f actual;
        const bool expected_hit = brute.intersect(ray, expected);
        const bool actual_hit = octree->intersect(ray, actual);
        hits += expected_hit ? 1 : 0;
        if (actual_hit != expected_hit || (expected_hit && actual.t != expected.t)) {
            ++mismatches;
            ADD_FAILURE() << "ray " << i << " from " << origin.transpose() << " along " << direction.transpose()
                          << ": brute force " << expected_hit << " t=" << expected.t << ", octree " << actual_hit
                          << " t=" << actual.t;
        }
        if (mismatches > 5) {
            break;
        }
    }
    EXPECT_GT(hits, 250);
}

INSTANTIATE_TEST_SUITE_P(RotatedMeshes, OctreeAgreementTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "InsideWalls" : "Alone"; });

std::size_t largest_leaf(const OctreeNode* node) {
    if (node == nullptr) {
        return 0;
    }
    std::size_t largest = node->sub_shape_ids.size();
    for (const auto& child : node->children) {
        largest = std::max(largest, largest_leaf(child.get()));
    }
    return largest;
}

float gaussian_for_scenes(std::mt19937& rng) {
    return std::normal_distribution<float>()(rng);
}

float unit_for_scenes(std::mt19937& rng) {
    return std::uniform_real_distribution<float>()(rng);
}

// A closed tube along z, radius 1 and length 4: per segment two side triangles as long as the
// tube and one sliver of each end cap, fanned around the cap's centre.
MeshLists tube(int segments) {
    MeshLists lists;
    const auto rim = [&](int i, float z) {
        const float angle = 2.f * std::numbers::pi_v<float> * static_cast<float>(i % segments) /
                            static_cast<float>(segments);
        return Point3f(std::cos(angle), std::sin(angle), z);
    };
    for (int i = 0; i < segments; ++i) {
        lists.add_triangle(rim(i, 0), rim(i + 1, 0), rim(i + 1, 4));
        lists.add_triangle(rim(i, 0), rim(i + 1, 4), rim(i, 4));
        lists.add_triangle(Point3f(0, 0, 0), rim(i + 1, 0), rim(i, 0));
        lists.add_triangle(Point3f(0, 0, 4), rim(i, 4), rim(i + 1, 4));
    }
    return lists;
}

// Long thin triangles go only to the cells along them, not to every cell their boxes reach; the
// references stay within the budget.
TEST(OctreeIntersectorTest, LongThinTrianglesAreListedOnlyWhereTheyPass) {
    const MeshLists lists = tube(256);
    const std::size_t triangles = lists.position_indices.size() / 3;
    const auto octree = build_octree_over(ShapeList{make_mesh(lists)});
    EXPECT_LE(reference_count(octree->root()), kOctreeReferencesPerTriangle * triangles);
    // The sides alone (512 triangles) would fill a leaf that their boxes decided.
    EXPECT_LT(largest_leaf(octree->root()), 100u);
}


// Bit for bit the same hits (triangle, t, p, frames) as testing every triangle, on rays that meet
// split planes, run along them, graze large triangles, or end and start inside the scene.
TEST(OctreeIntersectorTest, SameHitsAsBruteForceBitForBit) {
    std::mt19937 rng(99);
    std::vector<ShapeList> scenes;
    scenes.push_back(agreement_scene(rng, true).shapes);
    // Unit-sized and dense, with vertex normals.
    scenes.push_back(
        ShapeList{make_mesh(test::random_triangles(rng, 400, 0.3f), rotation(Vector3f(1, 1, 0), 0.3f))});
    // Large triangles on the split planes of the cube [0, 8]^3, and a fan of 30 around one vertex
    // (no split separates them all: the node holding the vertex keeps all 30).
    MeshLists planes;
    for (int i = 0; i <= 8; i += 2) {
        const float at = static_cast<float>(i);
        planes.add_quad(Point3f(at, 0, 0), Vector3f(0, 8, 0), Vector3f(0, 0, 8));
        planes.add_quad(Point3f(0, at, 0), Vector3f(0, 0, 8), Vector3f(8, 0, 0));
    }
    for (int i = 0; i < 30; ++i) {
        const float angle = 0.2f * static_cast<float>(i);
        const Point3f centre(5.3f, 5.3f, 5.3f);
        planes.add_triangle(centre, Point3f(centre + 0.4f * Vector3f(std::cos(angle), std::sin(angle), 0.5f)),
                            Point3f(centre + Vector3f(0, 0, -0.4f)));
    }
    scenes.push_back(ShapeList{make_mesh(planes)});
    // Slivers that share a corner on split points of the first levels: a closed tube (long sides,
    // end caps fanned around their centres), a flat fan around the root's centre, and needles
    // from that centre in every direction.
    scenes.push_back(ShapeList{make_mesh(tube(48))});
    MeshLists fans;
    for (int i = 0; i < 96; ++i) {
        const float a0 = 2.f * std::numbers::pi_v<float> * static_cast<float>(i) / 96.f;
        const float a1 = 2.f * std::numbers::pi_v<float> * static_cast<float>(i + 1) / 96.f;
        fans.add_triangle(Point3f(0, 0, 0), Point3f(std::cos(a0), 0, std::sin(a0)), Point3f(std::cos(a1), 0, std::sin(a1)));
        const Vector3f tip = Vector3f(gaussian_for_scenes(rng), gaussian_for_scenes(rng), gaussian_for_scenes(rng)).normalized();
        fans.add_triangle(Point3f(0, 0, 0), Point3f(tip), Point3f(tip + 0.05f * tip.unitOrthogonal()));
    }
    fans.add_quad(Point3f(-1, -1, -1), Vector3f(2, 0, 0), Vector3f(0, 0, 2));
    fans.add_quad(Point3f(-1, 1, -1), Vector3f(0, 0, 2), Vector3f(2, 0, 0));
    scenes.push_back(ShapeList{make_mesh(fans)});
    // A fine grid on the root's mid plane z = 4 of the cube [0, 8]^3 (the leaves on both sides list
    // it, their triangles flat on the leaves' shared face), a bumpy sheet beside it, and two specks
    // that span the cube.
    MeshLists sheets;
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            const float x = 1.f + 0.75f * static_cast<float>(i);
            const float y = 1.f + 0.75f * static_cast<float>(j);
            sheets.add_quad(Point3f(x, y, 4.f), Vector3f(0.75f, 0, 0), Vector3f(0, 0.75f, 0));
            const auto bump = [&](float u, float v) { return 2.f + 0.3f * std::sin(3.f * u) * std::cos(2.f * v); };
            sheets.add_triangle(Point3f(x, bump(x, y), y), Point3f(x + 0.75f, bump(x + 0.75f, y), y),
                                Point3f(x, bump(x, y + 0.75f), y + 0.75f));
        }
    }
    // Flat fans of 12 slivers each around points of the plane z = 6, which rays graze.
    for (int f = 0; f < 12; ++f) {
        const Point3f centre(1.f + 6.f * unit_for_scenes(rng), 1.f + 6.f * unit_for_scenes(rng), 6.f);
        for (int k = 0; k < 12; ++k) {
            const float a0 = 2.f * std::numbers::pi_v<float> * static_cast<float>(k) / 12.f;
            const float a1 = 2.f * std::numbers::pi_v<float> * static_cast<float>(k + 1) / 12.f;
            sheets.add_triangle(centre, Point3f(centre + 0.5f * Vector3f(std::cos(a0), std::sin(a0), 0)),
                                Point3f(centre + 0.5f * Vector3f(std::cos(a1), std::sin(a1), 0)));
        }
    }
    sheets.add_triangle(Point3f(0, 0, 0), Point3f(0.01f, 0, 0), Point3f(0, 0.01f, 0));
    sheets.add_triangle(Point3f(8, 8, 8), Point3f(7.99f, 8, 8), Point3f(8, 7.99f, 8));
    scenes.push_back(ShapeList{make_mesh(sheets)});

    std::uniform_real_distribution<float> unit(0.f, 1.f);
    std::normal_distribution<float> gaussian;
    for (std::size_t s = 0; s < scenes.size(); ++s) {
        const auto octree = build_octree_over(scenes[s]);
        ASSERT_NE(octree->root(), nullptr);
        if (s == 2) {
            EXPECT_EQ(largest_leaf(octree->root()), 30u);
        }
        BruteForceIntersector3f brute{PropertySet()};
        brute.build_acceleration_structure(scenes[s]);
        const AxisAlignedBoundingBox3f& cube = octree->root()->bounds;
        const Vector3f size = cube.max_point - cube.min_point;
        // A coordinate on a random split plane of the first levels, or anywhere around the cube.
        const auto coordinate = [&](int axis, bool on_plane) {
            const float f = on_plane ? static_cast<float>(rng() % 9) / 8.f : unit(rng) * 1.4f - 0.2f;
            return cube.min_point[axis] + size[axis] * f;
        };
        int hits = 0;
        int mismatches = 0;
        for (int i = 0; i < 1500 && mismatches < 5; ++i) {
            const int kind = i % 5;
            Point3f origin(coordinate(0, kind == 1), coordinate(1, kind == 1), coordinate(2, kind == 2));
            Vector3f direction(gaussian(rng), gaussian(rng), gaussian(rng));
            if (kind == 1 || kind == 2) {
                direction[rng() % 3] = 0.f;  // along split planes
                if (kind == 1) {
                    direction[rng() % 3] = 0.f;
                }
            } else if (kind == 3) {
                direction.z() = 1e-4f * gaussian(rng);  // grazing the planes z = const
            } else if (kind == 4) {
                // At a random point of a random triangle.
                const auto& mesh = static_cast<const TriangleMesh3f&>(*scenes[s][rng() % scenes[s].size()]);
                const std::size_t triangle = rng() % mesh.triangle_count();
                const auto corner = [&](int k) {
                    return Point3f(mesh.transform() * mesh.positions()[mesh.position_indices()[3 * triangle + k]]);
                };
                const float u = unit(rng);
                direction = interpolate_barycentric(corner(0), corner(1), corner(2), u, unit(rng) * (1.f - u)) - origin;
            }
            if (direction.squaredNorm() == 0.f) {
                direction.x() = 1.f;
            }
            Ray3f ray(origin, direction.normalized(), 0.f, kInfinity);
            if (i % 7 == 0) {
                ray.min_t = unit(rng) * size.x() * 0.5f;
                ray.max_t = ray.min_t + unit(rng) * size.x();
            }
            MediumEvent3f expected;
            MediumEvent3f actual;
            const bool expected_hit = brute.intersect(ray, expected);
            const bool actual_hit = octree->intersect(ray, actual);
            hits += expected_hit ? 1 : 0;
            const bool same = actual_hit == expected_hit && std::bit_cast<std::uint32_t>(actual.t) ==
                                                                 std::bit_cast<std::uint32_t>(expected.t);
            const bool same_record =
                !expected_hit || (actual.p == expected.p && actual.shape == expected.shape &&
                                  actual.geo_frame.s == expected.geo_frame.s &&
                                  actual.geo_frame.t == expected.geo_frame.t &&
                                  actual.geo_frame.n == expected.geo_frame.n &&
                                  actual.sh_frame.s == expected.sh_frame.s &&
                                  actual.sh_frame.t == expected.sh_frame.t && actual.sh_frame.n == expected.sh_frame.n);
            if (!same || !same_record) {
                ++mismatches;
                ADD_FAILURE() << "scene " << s << " ray " << i << " from " << origin.transpose() << " along "
                              << ray.direction.transpose() << ": brute force " << expected_hit << " t=" << expected.t
                              << ", octree " << actual_hit << " t=" << actual.t;
            }
        }
        EXPECT_GT(hits, 200) << "scene " << s;
    }
}

// `count` needles from the origin in random directions, each a triangle `width` wide at its tip.
MeshLists needles_from_origin(std::mt19937& rng, std::normal_distribution<float>& gaussian, int count, float width) {
    MeshLists needles;
    for (int i = 0; i < count; ++i) {
        const Vector3f tip = Vector3f(gaussian(rng), gaussian(rng), gaussian(rng)).normalized();
        needles.add_triangle(Point3f(0, 0, 0), Point3f(tip), Point3f(tip + width * tip.unitOrthogonal()));
    }
    return needles;
}

// A ray from two units away in a random direction, aimed at a point near the origin.
Ray3f ray_at_the_origin(std::mt19937& rng, std::normal_distribution<float>& gaussian) {
    const Vector3f away = Vector3f(gaussian(rng), gaussian(rng), gaussian(rng)).normalized();
    const Vector3f at = 0.5f * Vector3f(gaussian(rng), gaussian(rng), gaussian(rng));
    return Ray3f(Point3f(2.f * away), (at - 2.f * away).normalized(), 0.f, kInfinity);
}

// Leaves that stay large (slivers crowding one point, triangles as long as the scene; the tube's
// leaves get hierarchies over their triangles) give the same record as testing every triangle, on
// rays aimed at the triangles' corners (the caps' shared centres among them), edges and insides.
TEST(OctreeIntersectorTest, LargeLeavesGiveTheSameHitsAsBruteForce) {
#if defined(PELLUX_SANITIZED_BUILD)
    constexpr int kRays = 150;
#else
    constexpr int kRays = 6000;
#endif
    std::mt19937 rng(7);
    std::normal_distribution<float> gaussian;
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    const MeshLists needles = needles_from_origin(rng, gaussian, 2000, 0.01f);
    MeshLists grass;
    for (int i = 0; i < 2000; ++i) {
        const Point3f base(10.f * unit(rng), 0.f, 10.f * unit(rng));
        grass.add_triangle(base, Point3f(base + Vector3f(0.02f, 0, 0.01f)),
                           Point3f(base + Vector3f(0.4f * gaussian(rng), 10.f, 0.4f * gaussian(rng))));
    }
    const std::vector<ShapeList> scenes{ShapeList{make_mesh(needles)}, ShapeList{make_mesh(grass)},
                                        ShapeList{make_mesh(tube(1024))}};
    for (std::size_t s = 0; s < scenes.size(); ++s) {
        const auto octree = build_octree_over(scenes[s]);
        EXPECT_GT(largest_leaf(octree->root()), 16u) << "scene " << s;
        BruteForceIntersector3f brute{PropertySet()};
        brute.build_acceleration_structure(scenes[s]);
        const auto& mesh = static_cast<const TriangleMesh3f&>(*scenes[s].front());
        const AxisAlignedBoundingBox3f& cube = octree->root()->bounds;
        const Vector3f size = cube.max_point - cube.min_point;
        int mismatches = 0;
        for (int i = 0; i < kRays && mismatches < 5; ++i) {
            const std::size_t triangle = rng() % mesh.triangle_count();
            const auto corner = [&](int k) {
                return Point3f(mesh.positions()[mesh.position_indices()[3 * triangle + k]]);
            };
            // A corner, a point of an edge, or a point inside.
            const float u = i % 3 == 0 ? static_cast<float>(rng() % 2) : unit(rng);
            const float v = i % 3 == 2 ? unit(rng) * (1.f - u) : (i % 3 == 0 ? 0.f : 1.f - u);
            const Point3f target = interpolate_barycentric(corner(0), corner(1), corner(2), u, v);
            Point3f origin;
            for (int axis = 0; axis < 3; ++axis) {
                origin[axis] = cube.min_point[axis] + size[axis] * (unit(rng) * 1.4f - 0.2f);
            }
            Vector3f direction = target - origin;
            if (direction.squaredNorm() == 0.f) {
                direction.x() = 1.f;
            }
            const Ray3f ray(origin, direction.normalized(), 0.f, kInfinity);
            MediumEvent3f expected;
            MediumEvent3f actual;
            const bool expected_hit = brute.intersect(ray, expected);
            const bool actual_hit = octree->intersect(ray, actual);
            if (!same_hit_record(actual_hit, actual, expected_hit, expected)) {
                ++mismatches;
                ADD_FAILURE() << "scene " << s << " ray " << i << " from " << origin.transpose() << " along "
                              << ray.direction.transpose() << ": brute force " << expected_hit << " t=" << expected.t
                              << ", octree " << actual_hit << " t=" << actual.t;
            }
        }
    }
}

// The build runs on all cores; the tree and every answer are those of a build on one core.
TEST(OctreeIntersectorTest, BuildOnOneCoreGivesTheSameTreeAndHits) {
#if defined(PELLUX_SANITIZED_BUILD)
    constexpr int kNeedles = 17000;
#else
    constexpr int kNeedles = 60000;
#endif
    std::mt19937 rng(21);
    std::normal_distribution<float> gaussian;
    const ShapeList shapes{make_mesh(needles_from_origin(rng, gaussian, kNeedles, 0.02f))};
    std::unique_ptr<OctreeIntersector> one_core;
    {
        const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        one_core = build_octree_over(shapes);
    }
    const auto all_cores = build_octree_over(shapes);
    EXPECT_EQ(reference_count(all_cores->root()), reference_count(one_core->root()));
    EXPECT_EQ(largest_leaf(all_cores->root()), largest_leaf(one_core->root()));
    EXPECT_GT(largest_leaf(all_cores->root()), 16u);  // leaves with hierarchies
    int mismatches = 0;
    for (int i = 0; i < 2000; ++i) {
        const Ray3f ray = ray_at_the_origin(rng, gaussian);
        MediumEvent3f a;
        MediumEvent3f b;
        const bool hit_a = one_core->intersect(ray, a);
        const bool hit_b = all_cores->intersect(ray, b);
        mismatches += same_hit_record(hit_a, a, hit_b, b) ? 0 : 1;
    }
    EXPECT_EQ(mismatches, 0);
}

// Whether every node lists its triangles in the order of their mesh.
bool lists_in_mesh_order(const OctreeNode* node) {
    if (node == nullptr) {
        return true;
    }
    const auto& ids = node->sub_shape_ids;
    const bool ordered = std::is_sorted(ids.begin(), ids.end(), [](const SubShapeIdentifier& a,
                                                                   const SubShapeIdentifier& b) {
        return a.sub_shape_id < b.sub_shape_id;
    });
    return ordered && std::all_of(node->children.begin(), node->children.end(),
                                  [](const auto& child) { return lists_in_mesh_order(child.get()); });
}

// A mesh listed in random order is placed in spatial order (its leaves then list neighbours side
// by side), and answers as testing every triangle does; a mesh listed strip by strip keeps its
// order.
TEST(OctreeIntersectorTest, MeshInRandomOrderIsPlacedInSpatialOrder) {
#if defined(PELLUX_SANITIZED_BUILD)
    constexpr int kRays = 8;  // each tests 70,000 triangles by brute force
#else
    constexpr int kRays = 1000;
#endif
    std::mt19937 rng(31);
    std::normal_distribution<float> gaussian;
    // 70,000 small triangles strewn over a cube, one after another.
    const ShapeList strewn{make_mesh(test::random_triangles(rng, 70000, 0.02f))};
    const auto octree = build_octree_over(strewn);
    EXPECT_FALSE(lists_in_mesh_order(octree->root()));
    BruteForceIntersector3f brute{PropertySet()};
    brute.build_acceleration_structure(strewn);
    int mismatches = 0;
    for (int i = 0; i < kRays; ++i) {
        const Ray3f ray = ray_at_the_origin(rng, gaussian);
        MediumEvent3f expected;
        MediumEvent3f actual;
        const bool expected_hit = brute.intersect(ray, expected);
        const bool actual_hit = octree->intersect(ray, actual);
        mismatches += same_hit_record(actual_hit, actual, expected_hit, expected) ? 0 : 1;
    }
    EXPECT_EQ(mismatches, 0);

    // 80,000 small triangles, row by row.
    MeshLists rows;
    for (int row = 0; row < 200; ++row) {
        for (int column = 0; column < 200; ++column) {
            rows.add_quad(Point3f(static_cast<float>(column), static_cast<float>(row), 0), Vector3f(1, 0, 0),
                          Vector3f(0, 1, 0.1f));
        }
    }
    EXPECT_TRUE(lists_in_mesh_order(build_octree_over(ShapeList{make_mesh(rows)})->root()));
}

TEST(OctreeIntersectorTest, ConcurrentQueriesAgree) {
    std::mt19937 rng(7);
    const auto mesh = make_mesh(test::random_triangles(rng, 200));
    const auto octree = build_octree_over(ShapeList{mesh});
    std::vector<Ray3f> rays;
    std::uniform_real_distribution<float> coordinate(-1.f, 1.f);
    for (int i = 0; i < 200; ++i) {
        rays.emplace_back(Point3f(coordinate(rng), coordinate(rng), -3.f),
                          Vector3f(coordinate(rng) * 0.2f, coordinate(rng) * 0.2f, 1.f), 0.f, kInfinity);
    }
    std::vector<float> reference;
    for (const Ray3f& ray : rays) {
        MediumEvent3f event;
        octree->intersect(ray, event);
        reference.push_back(event.t);
    }
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) {
        threads.emplace_back([&, k] {
            for (std::size_t i = 0; i < rays.size(); ++i) {
                MediumEvent3f event;
                octree->intersect(rays[i], event);
                mismatches[k] += event.t != reference[i] ? 1 : 0;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(OctreeIntersectorTest, NameAndRegistration) {
    EXPECT_EQ(OctreeIntersector{PropertySet()}.to_string(), "OctreeIntersector");
    ObjectFactoryType::set_registration_callback([] { register_OctreeIntersector(); });
    const auto created = ObjectFactoryType::instance().create_instance("octree", PropertySet());
    EXPECT_NE(std::dynamic_pointer_cast<OctreeIntersector>(created), nullptr);
    EXPECT_THROW(register_OctreeIntersector(), ObjectFactoryClassAlreadyRegisteredException);
    ObjectFactoryType::set_registration_callback([] {});
}

}  // namespace
}  // namespace lumora
