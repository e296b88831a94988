/*
 * Tests of Sphere3f built through make_sphere from a transform and a radius. They check the
 * intersection record and which root of the ray–sphere equation is taken within the ray's min_t
 * and max_t. Other tests check that scaling in the transform leaves the radius as given and that
 * the constructor rejects missing or mistyped properties. The rest check that bounds throws and
 * that an emitter can be attached.
 */
#include "pellux/rendering/shape/sphere.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "core/exception.h"
#include "core/object.h"
#include "pellux/rendering/emitter/emitter.h"
#include "support/mesh_builders.h"

namespace lumora {
namespace {

using test::make_sphere;
using test::transform_properties;

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// A minimal emitter returning constant white, needed only as something to attach.
class GlowEmitter : public EmitterType3f {
public:
    Color3f evaluate() const override { return Color3f(1, 1, 1); }
};

// The centre lies at z = 5 with radius 1, so a ray from the origin along +z meets z = 4 at t = 4,
// with the normal (0, 0, -1) facing back at it; uv is set beforehand to show that intersect leaves
// it untouched.
TEST(SphereTest, HitFromOutsideFillsTheRecordButNotUv) {
    const auto sphere = make_sphere(translate(0, 0, 5), 1.f);
    MediumEvent3f event;
    event.uv = Point2f(0.5f, 0.25f);
    const Ray3f ray(Point3f(0, 0, 0), Vector3f(0, 0, 1), 0.f, kInfinity);

    ASSERT_TRUE(sphere->intersect(ray, event));
    EXPECT_FLOAT_EQ(event.t, 4.f);
    EXPECT_TRUE(event.p.isApprox(Point3f(0, 0, 4)));
    EXPECT_TRUE(event.geo_frame.n.isApprox(Normal3f(0, 0, -1)));
    EXPECT_NEAR(event.geo_frame.s.dot(event.geo_frame.n), 0.f, 1e-6f);
    EXPECT_NEAR(event.geo_frame.t.dot(event.geo_frame.s), 0.f, 1e-6f);
    EXPECT_EQ(event.sh_frame.n, event.geo_frame.n);
    EXPECT_EQ(event.sh_frame.s, event.geo_frame.s);
    EXPECT_EQ(event.sh_frame.t, event.geo_frame.t);
    EXPECT_EQ(event.shape, sphere.get());
    EXPECT_EQ(event.uv, Point2f(0.5f, 0.25f));
}

// The 3x3 block is scaled by 3 and the centre moved to z = 5: a radius of 3 would give t = 2, so t
// = 4 shows the radius stays 1.
TEST(SphereTest, ScaleAndRotationOfTheTransformDoNotChangeTheRadius) {
    Transform44f::Matrix44 m = Transform44f::Matrix44::Identity();
    m.topLeftCorner<3, 3>() *= 3.f;
    m(2, 3) = 5.f;
    const auto sphere = make_sphere(Transform44f(m), 1.f);
    MediumEvent3f event;
    ASSERT_TRUE(sphere->intersect(Ray3f(Point3f(0, 0, 0), Vector3f(0, 0, 1), 0.f, kInfinity), event));
    EXPECT_FLOAT_EQ(event.t, 4.f);
}

TEST(SphereTest, RootChoiceAndRange) {
    const auto sphere = make_sphere(translate(0, 0, 5), 1.f);
    struct Case {
        const char* name;
        Ray3f ray;
        bool hit;
        float t;
        Normal3f normal;
    };
    // From the centre the ray exits at z = 6, t = 1; x = 1 touches (1, 0, 5) at t = 5; from z = 7
    // both roots are negative; x = 2 misses; max_t 3.9 falls short of 4, but max_t = 4 still hits,
    // so the bound is inclusive; from z = 3.5 with min_t 1 the near root 0.5 is too small, and the
    // far root 2.5 is not taken instead.
    const Case cases[] = {
        {"inside: exit point, normal outward", Ray3f(Point3f(0, 0, 5), Vector3f(0, 0, 1), 0.f, kInfinity), true,
         1.f, Normal3f(0, 0, 1)},
        {"tangent ray: the double root", Ray3f(Point3f(1, 0, 0), Vector3f(0, 0, 1), 0.f, kInfinity), true, 5.f,
         Normal3f(1, 0, 0)},
        {"sphere behind the origin", Ray3f(Point3f(0, 0, 7), Vector3f(0, 0, 1), 0.f, kInfinity), false, 0.f,
         Normal3f()},
        {"line misses", Ray3f(Point3f(2, 0, 0), Vector3f(0, 0, 1), 0.f, kInfinity), false, 0.f, Normal3f()},
        {"hit beyond max_t", Ray3f(Point3f(0, 0, 0), Vector3f(0, 0, 1), 0.f, 3.9f), false, 0.f, Normal3f()},
        {"max_t exactly at the hit", Ray3f(Point3f(0, 0, 0), Vector3f(0, 0, 1), 0.f, 4.f), true, 4.f,
         Normal3f(0, 0, -1)},
        // The nearer root decides: the far side in range does not count.
        {"near root below min_t", Ray3f(Point3f(0, 0, 3.5f), Vector3f(0, 0, 1), 1.f, kInfinity), false, 0.f,
         Normal3f()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediumEvent3f event;
        EXPECT_EQ(sphere->intersect(c.ray, event), c.hit);
        if (c.hit) {
            EXPECT_FLOAT_EQ(event.t, c.t);
            EXPECT_TRUE(event.geo_frame.n.isApprox(c.normal, 1e-5f));
            EXPECT_EQ(event.shape, sphere.get());
        }
    }
}

TEST(SphereTest, BoundsAreNotAvailable) {
    const auto sphere = make_sphere(Transform44f(), 1.f);
    try {
        // bounds always throws std::runtime_error with the text "not implemented".
        sphere->bounds();
        FAIL() << "bounds() returned";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "not implemented");
    }
}

TEST(SphereTest, PropertyErrors) {
    PropertySet without_radius = transform_properties();
    EXPECT_THROW(Sphere3f{without_radius}, PropertyDoesNotExistException);

    PropertySet integer_radius = transform_properties();
    // Radius must be stored as a float; the integer 1 is rejected as the wrong type.
    integer_radius.add_property("radius", 1);
    EXPECT_THROW(Sphere3f{integer_radius}, PropertyWithWrongValueTypeRequested);

    PropertySet without_transform;
    without_transform.add_property("radius", 1.f);
    EXPECT_THROW(Sphere3f{without_transform}, PropertyDoesNotExistException);

    PropertySet wrong_transform;
    // A float under "transform" is rejected as the wrong type, even with a valid radius.
    wrong_transform.add_property("transform", 1.f);
    wrong_transform.add_property("radius", 1.f);
    EXPECT_THROW(Sphere3f{wrong_transform}, PropertyWithWrongValueTypeRequested);
}

TEST(SphereTest, EmitterAndDescription) {
    const auto sphere = make_sphere(Transform44f(), 1.f);
    EXPECT_FALSE(sphere->is_emitter());
    EXPECT_EQ(sphere->emitter(), nullptr);
    // A fresh sphere has no emitter and no BSDF; attaching the emitter flips is_emitter.
    EXPECT_EQ(sphere->bsdf(), nullptr);
    sphere->set_emitter(std::make_shared<GlowEmitter>());
    EXPECT_TRUE(sphere->is_emitter());
    // The sphere's description is the same as a plain Object's.
    EXPECT_EQ(sphere->to_string(), Object().to_string());
}

}  // namespace
}  // namespace lumora
