/*
 * Tests BruteForceIntersector3f, which reports the nearest hit among the shapes given to
 * build_acceleration_structure. On a miss, intersect sets t to infinity and shape to null and
 * leaves the rest of the event as it was. On a hit the nearest shape wins, equal distances keep
 * the shape listed first, and a NaN distance never counts. FixedDistanceShape chooses the reported
 * distance and hit, and marked_event shows which fields were overwritten.
 */
#include "corvane/rendering/intersector/brute_force_intersector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "core/object_factory.h"
#include "pellux/rendering/shape/sphere.h"
#include "support/mesh_builders.h"

namespace lumora {
namespace {

using test::make_mesh;
using test::MeshLists;
using test::make_sphere;
using test::transform_properties;

using ShapeList = std::vector<std::shared_ptr<Shape3f>>;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// A shape that reports a fixed distance and scribbles on the record even when it misses.
class FixedDistanceShape : public Shape3f {
public:
    FixedDistanceShape(float t, bool hit) : Shape3f(transform_properties()), t_(t), hit_(hit) {}
    AxisAlignedBoundingBox3f bounds() const override { return {}; }
    // Writes t, p and shape even when hit_ is false, so a test can see whether a missed shape's
    // writes reach the caller's event.
    bool intersect(const Ray3f&, MediumEvent3f& event) const override {
        event.t = t_;
        event.p = Point3f(9, 9, 9);
        event.shape = this;
        return hit_;
    }

private:
    float t_;
    bool hit_;
};

MediumEvent3f marked_event() {
    MediumEvent3f event;
    event.p = Point3f(1, 2, 3);
    event.uv = Point2f(0.5f, 0.75f);
    event.geo_frame.n = Normal3f(0, 1, 0);
    event.sh_frame.n = Normal3f(1, 0, 0);
    return event;
}

// Starts at z = -10 heading along +z through x = y = 0.25, with no upper bound on t.
const Ray3f kRayAlongZ(Point3f(0.25f, 0.25f, -10), Vector3f(0, 0, 1), 0.f, kInfinity);

TEST(BruteForceIntersectorTest, MissLeavesEverythingButTheDistance) {
    BruteForceIntersector3f empty{PropertySet()};
    MediumEvent3f event = marked_event();
    EXPECT_FALSE(empty.intersect(kRayAlongZ, event));
    EXPECT_EQ(event.t, kInfinity);

    // The sphere at (5, 5, 0) with radius 1 lies off the ray, and the fixed shape reports t = 2
    // but returns false, so neither hits.
    BruteForceIntersector3f intersector{PropertySet()};
    intersector.build_acceleration_structure(
        ShapeList{make_sphere(translate(5, 5, 0), 1.f), std::make_shared<FixedDistanceShape>(2.f, false)});
    event = marked_event();
    EXPECT_FALSE(intersector.intersect(kRayAlongZ, event));
    EXPECT_EQ(event.t, kInfinity);
    EXPECT_EQ(event.p, Point3f(1, 2, 3));
    EXPECT_EQ(event.uv, Point2f(0.5f, 0.75f));
    EXPECT_EQ(event.geo_frame.n, Normal3f(0, 1, 0));
    EXPECT_EQ(event.sh_frame.n, Normal3f(1, 0, 0));
    EXPECT_EQ(event.shape, nullptr);
}

// The ray meets the sphere centred at z = -5 with radius 1 at z = -6, which is t = 4 from its
// origin. That comes before the quad at z = 0, at t = 10.
TEST(BruteForceIntersectorTest, NearestShapeWinsAndAHitResetsUv) {
    MeshLists quad;
    quad.add_quad(Point3f(-1, -1, 0), Vector3f(2, 0, 0), Vector3f(0, 2, 0));
    const auto mesh = make_mesh(quad);
    const auto sphere = make_sphere(translate(0.25f, 0.25f, -5), 1.f);
    BruteForceIntersector3f intersector{PropertySet()};
    intersector.build_acceleration_structure(ShapeList{mesh, sphere});
    MediumEvent3f event = marked_event();
    ASSERT_TRUE(intersector.intersect(kRayAlongZ, event));
    EXPECT_EQ(event.shape, sphere.get());
    EXPECT_FLOAT_EQ(event.t, 4.f);
    EXPECT_EQ(event.uv, Point2f(0, 0));

    // With the sphere out of the way the mesh behind it is reported.
    const Ray3f past_sphere(Point3f(0.25f, 0.25f, -3), Vector3f(0, 0, 1), 0.f, kInfinity);
    // From z = -3, the sphere spanning z = -6 to -4 lies behind the origin, so the quad at z = 0
    // is met at t = 3.
    ASSERT_TRUE(intersector.intersect(past_sphere, event));
    EXPECT_EQ(event.shape, mesh.get());
    EXPECT_FLOAT_EQ(event.t, 3.f);
}

TEST(BruteForceIntersectorTest, EqualDistancesKeepTheFirstShapeAndNaNIsIgnored) {
    const auto first = std::make_shared<FixedDistanceShape>(3.f, true);
    const auto second = std::make_shared<FixedDistanceShape>(3.f, true);
    const auto not_a_number = std::make_shared<FixedDistanceShape>(std::nanf(""), true);
    const auto farther = std::make_shared<FixedDistanceShape>(4.f, true);
    BruteForceIntersector3f intersector{PropertySet()};
    // NaN is listed first so it cannot become the best distance, and second, at the same 3 as
    // first, leaves first in place.
    intersector.build_acceleration_structure(ShapeList{not_a_number, first, farther, second});
    MediumEvent3f event;
    ASSERT_TRUE(intersector.intersect(kRayAlongZ, event));
    EXPECT_EQ(event.shape, first.get());
    EXPECT_EQ(event.t, 3.f);

    BruteForceIntersector3f only_nan{PropertySet()};
    only_nan.build_acceleration_structure(ShapeList{not_a_number});
    EXPECT_FALSE(only_nan.intersect(kRayAlongZ, event));
    EXPECT_EQ(event.t, kInfinity);
}

TEST(BruteForceIntersectorTest, NameAndRegistration) {
    EXPECT_EQ(BruteForceIntersector3f{PropertySet()}.to_string(), "BruteForceIntersector");
    // After the callback registers the class as brute_force, a direct second registration throws.
    ObjectFactoryType::set_registration_callback([] { register_BruteForceIntersector3f(); });
    const auto created = ObjectFactoryType::instance().create_instance("brute_force", PropertySet());
    EXPECT_NE(std::dynamic_pointer_cast<BruteForceIntersector3f>(created), nullptr);
    EXPECT_THROW(register_BruteForceIntersector3f(), ObjectFactoryClassAlreadyRegisteredException);
    ObjectFactoryType::set_registration_callback([] {});
}

}  // namespace
}  // namespace lumora
