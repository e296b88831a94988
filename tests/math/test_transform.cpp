/*
 * Tests Transform44f, which keeps a 4x4 matrix together with its inverse, along with the builders
 * rotate_x, rotate_z, scale, perspective, raster_space_to_ndc and look_at, and branchless_onb with
 * Frame3f. Most checks compare with exact float values or with a double-precision recomputation,
 * so they pin down both the precision the code uses and the order of operations. Points take the
 * homogeneous divide and normals use the inverse transpose; degenerate look_at input throws, and
 * singular or out-of-range scales give inverses that are not finite.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "math/frame.h"
#include "math/onb.h"
#include "math/transform.h"

namespace lumora {
namespace {

void expect_near(const Point3f& actual, const Point3f& expected, float tolerance = 1e-6f) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
    }
}

TEST(Transform, ProductsRecomputeTheirInverseFromTheProductMatrix) {
    Transform44f::Matrix44 shear;
    shear << 1, 0.3f, 0, 2,
             0, 3, 0.7f, -1,
             0.1f, 0, 0.5f, 4,
             0, 0, 0, 1;
    const Transform44f product = rotate_x(0.7f) * Transform44f(shear) * rotate_z(-1.3f);
    // Exact equality: the product's inverse is the double inverse of the product matrix cast to
    // float, not the product of the operands' inverses.
    EXPECT_EQ(product.inverse, Transform44f::Matrix44(product.matrix.cast<double>().inverse().cast<float>()));
    // b applies first, then a.
    const Point3f p(0.5f, -2.0f, 1.0f);
    expect_near(product * p, rotate_x(0.7f) * (Transform44f(shear) * (rotate_z(-1.3f) * p)), 1e-5f);
    EXPECT_TRUE(Transform44f().matrix.isIdentity());
    EXPECT_TRUE(Transform44f().inverse.isIdentity());
}

// In float the determinant of these scales overflows or underflows, though each inverse is an
// ordinary float matrix; a singular matrix still has no finite inverse.
TEST(Transform, InverseHoldsWhereTheFloatDeterminantDoesNot) {
    // Cubing the factors gives determinants of 1e39, 1e-42, 2.7e55 and 1e-54, all beyond float's
    // normal range of about 1.2e-38 to 3.4e38, while each inverse entry is just 1 / factor.
    for (const float factor : {1e13f, 1e-14f, 3e18f, 1e-18f}) {
        const Transform44f transform = scale(factor, factor, factor);
        EXPECT_TRUE(transform.inverse.isApprox(scale(1.0f / factor, 1.0f / factor, 1.0f / factor).matrix))
            << factor;
    }
    // A zero scale is singular.
    EXPECT_FALSE(scale(1, 0, 1).inverse.allFinite());
    EXPECT_FALSE(scale(1e-39f, 1e-39f, 1e-39f).inverse.allFinite());  // 1e39 is beyond float
}

TEST(Transform, PointsAlwaysTakeTheHomogeneousDivide) {
    Transform44f::Matrix44 m = Transform44f::Matrix44::Identity();
    // w = 2, so (2, 4, 6) divides down to (1, 2, 3).
    m(3, 3) = 2.0f;
    expect_near(Transform44f(m) * Point3f(2, 4, 6), Point3f(1, 2, 3));

    // w' = 0: the point at depth 0 of a projection has no finite image.
    const Point3f at_eye = perspective(1.0f, 0.1f, 10.0f) * Point3f(1, 1, 0);
    // The projection sets w' = z, so z = 0 divides by zero.
    EXPECT_FALSE(std::isfinite(at_eye.x()));
}

TEST(Transform, NormalsUseTheInverseTransposeAndStayZeroWhenZero) {
    Transform44f::Matrix44 m = Transform44f::Matrix44::Identity();
    // The inverse stretches x by 1/4, so the normal (1, 1, 0) becomes (0.25, 1, 0) before
    // normalising, hence the ratio 0.25.
    m(0, 0) = 4.0f;  // stretch x
    m(1, 3) = 7.0f;  // translations do not move normals
    const Transform44f stretch(m);
    const Normal3f n = stretch * Normal3f(1, 1, 0);
    EXPECT_NEAR(n.norm(), 1.0f, 1e-6f);
    // Stays perpendicular to the stretched tangent of the plane x + y = 0.
    const Vector3f tangent = Vector3f(stretch.matrix.topLeftCorner<3, 3>() * Vector3f(1, -1, 0));
    EXPECT_NEAR(n.dot(tangent), 0.0f, 1e-6f);
    EXPECT_NEAR(n.x() / n.y(), 0.25f, 1e-6f);

    const Normal3f zero = stretch * Normal3f(0, 0, 0);
    // A zero normal stays zero instead of becoming NaN when normalised.
    EXPECT_EQ(zero, Normal3f(0, 0, 0));
    Transform44f collapse;
    // Only the stored inverse is edited, showing that normals read inverse and not matrix.
    collapse.inverse(0, 0) = 0.0f;
    EXPECT_EQ(collapse * Normal3f(1, 0, 0), Normal3f(0, 0, 0));
}

TEST(Transform, PerspectiveMapsNearToZeroAndFarToOne) {
    const float fov = static_cast<float>(std::numbers::pi / 2.0);
    const Transform44f p = perspective(fov, 0.5f, 20.0f);
    // A field of view of pi/2 gives 1 / tan(pi/4), about 1, computed in double and cast.
    EXPECT_EQ(p.matrix(0, 0), static_cast<float>(1.0 / std::tan(static_cast<double>(fov * 0.5f))));
    EXPECT_EQ(p.matrix(3, 2), 1.0f);
    EXPECT_EQ(p.matrix(3, 3), 0.0f);
    EXPECT_NEAR((p * Point3f(0, 0, 0.5f)).z(), 0.0f, 1e-6f);
    EXPECT_NEAR((p * Point3f(0, 0, 20.0f)).z(), 1.0f, 1e-6f);
    // With the x and y scale of 1, x' = 2 / 2 = 1 and y' = -1, and z' matches that of any point at
    // depth 2.
    expect_near(p * Point3f(2, -2, 2), Point3f(1, -1, (p * Point3f(0, 0, 2)).z()));
}

TEST(Transform, RasterSpaceToNdc) {
    for (const auto& [w, h] : {std::pair{640.0f, 480.0f}, {3.0f, 7.0f}, {1.0f, 1.0f}}) {
        SCOPED_TRACE(w);
        // Maps x to 2x / w - 1 and y to 1 - 2y / h, leaving z alone: the raster origin goes to
        // (-1, 1) and (w, h) to (1, -1).
        const Transform44f t = raster_space_to_ndc(Vector2f(w, h));
        expect_near(t * Point3f(0, 0, 0.25f), Point3f(-1, 1, 0.25f));
        expect_near(t * Point3f(w, h, 0), Point3f(1, -1, 0));
        expect_near(t * Point3f(w / 2, h / 2, 0), Point3f(0, 0, 0));
        // Exact entries: the scale is 2 times the reciprocal, whose rounding can differ from 2 /
        // w.
        EXPECT_EQ(t.matrix(0, 0), 2.0f * (1.0f / w));
        EXPECT_EQ(t.matrix(1, 1), -2.0f * (1.0f / h));
        EXPECT_EQ(t.matrix(0, 3), -1.0f);
        EXPECT_EQ(t.matrix(1, 3), 1.0f);
    }
}

TEST(Transform, RotationsUseDoublePrecisionSineAndCosine) {
    const float angle = static_cast<float>(std::numbers::pi / 2.0);
    // Float pi/2 lies just above pi/2, so its double cosine is a tiny negative number, not 0; the
    // matrix must hold exactly that value.
    const float c = static_cast<float>(std::cos(static_cast<double>(angle)));
    const float s = static_cast<float>(std::sin(static_cast<double>(angle)));
    const Transform44f z = rotate_z(angle);
    EXPECT_EQ(z.matrix(0, 0), c);
    EXPECT_EQ(z.matrix(0, 1), -s);
    EXPECT_EQ(z.matrix(1, 0), s);
    expect_near(z * Point3f(1, 0, 0), Point3f(0, 1, 0));
    const Transform44f x = rotate_x(angle);
    EXPECT_EQ(x.matrix(1, 2), -s);
    expect_near(x * Point3f(0, 1, 0), Point3f(0, 0, 1));
}

TEST(LookAt, BuildsTheWorldToCameraTransform) {
    // Looking down +z with +y up already is camera space.
    const Transform44f identity = look_at(Point3f(0, 0, 0), Point3f(0, 0, 1), Vector3f(0, 1, 0));
    EXPECT_TRUE(identity.matrix.isIdentity());

    const Point3f origin(1, 2, 3);
    const Point3f target(4, 2, 3);
    // Looking along +x from (1, 2, 3); the up vector's length of 5 does not matter.
    const Transform44f world_to_camera = look_at(origin, target, Vector3f(0, 5, 0));
    expect_near(world_to_camera * origin, Point3f(0, 0, 0));
    // The target is 3 units ahead, so it lands at camera z = 3.
    expect_near(world_to_camera * target, Point3f(0, 0, 3), 1e-5f);
    expect_near(world_to_camera * Point3f(1, 3, 3), Point3f(0, 1, 0));
    // The inverse must equal the float matrix's own inverse exactly.
    EXPECT_EQ(world_to_camera.inverse, Transform44f::Matrix44(world_to_camera.matrix.inverse()));
}

TEST(LookAt, DegenerateUpOrDirectionIsRefused) {
    struct Case {
        Point3f origin, target;
        Vector3f up;
    };
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}},   // up along the view direction
        {{0, 0, 0}, {0, 0, 1}, {0, 0, -1}},  // up against it
        {{0, 0, 0}, {0, 0, 1}, {0, 0, 0}},   // zero up
        {{1, 1, 1}, {1, 1, 1}, {0, 1, 0}},   // target at the origin
    };
    for (const Case& c : cases) {
        try {
            look_at(c.origin, c.target, c.up);
            ADD_FAILURE() << "no exception for up " << c.up.transpose();
        } catch (const std::runtime_error& e) {
            // Every degenerate case gives the same message, including a target equal to the
            // origin.
            EXPECT_STREQ(e.what(), "invalid up vector");
        }
    }
    // NaN is not caught by the check; the result is simply not finite.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN fails every comparison, so the degeneracy check lets it through.
    const Transform44f t = look_at(Point3f(nan, 0, 0), Point3f(0, 0, 1), Vector3f(0, 1, 0));
    EXPECT_FALSE(t.matrix.allFinite());
}

TEST(BranchlessOnb, FormsRightHandedOrthonormalFramesEverywhere) {
    struct Pole {
        Normal3f n;
        Vector3f b1, b2;
    };
    const Pole poles[] = {
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
        {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
        {{0, 0, -0.0f}, {1, 0, 0}, {0, -1, 0}},  // the sign bit of -0 picks the lower branch
    };
    for (const Pole& p : poles) {
        Vector3f b1, b2;
        branchless_onb(p.n, b1, b2);
        EXPECT_EQ(b1, p.b1) << p.n.transpose();
        EXPECT_EQ(b2, p.b2) << p.n.transpose();
    }

    const Normal3f normals[] = {
        Normal3f(1, 0, 0),
        Normal3f(0, -1, 0),
        Normal3f(Vector3f(1, 2, 3).normalized()),
        Normal3f(Vector3f(-0.3f, 0.2f, -0.9f).normalized()),
        Normal3f(Vector3f(1e-4f, 0, -1).normalized()),  // close to the singular pole of 1 / (sign + z)
        Normal3f(Vector3f(0, 1e-4f, 1).normalized()),
    };
    for (const Normal3f& n : normals) {
        SCOPED_TRACE(::testing::Message() << n.transpose());
        Vector3f b1, b2;
        branchless_onb(n, b1, b2);
        EXPECT_NEAR(b1.norm(), 1.0f, 1e-5f);
        EXPECT_NEAR(b2.norm(), 1.0f, 1e-5f);
        EXPECT_NEAR(b1.dot(b2), 0.0f, 1e-5f);
        EXPECT_NEAR(b1.dot(n), 0.0f, 1e-5f);
        // b1 x b2 = n, so the frame is right-handed.
        EXPECT_NEAR((b1.cross(b2) - n).norm(), 0.0f, 1e-5f);

        const Frame3f frame{b1, b2, n};
        const Vector3f v(0.3f, -1.5f, 2.0f);
        // to_local followed by to_world must give back the vector, and the normal itself becomes
        // local z = 1.
        EXPECT_NEAR((frame.to_world(frame.to_local(v)) - v).norm(), 0.0f, 1e-5f);
        EXPECT_NEAR(frame.to_local(Vector3f(n)).z(), 1.0f, 1e-5f);
    }
}

}  // namespace
}  // namespace lumora
