/*
 * Checks the named index-of-refraction table and the dielectric Fresnel and refraction helpers.
 * Lookups compare exact float values. An unknown name must raise an Exception whose message
 * lowercases the name and lists every valid entry, so adding a table entry changes that expected
 * text. The Fresnel and Refract cases pin the edge behaviour: equal indices, grazing and negative
 * cosines, total internal reflection, and the side of the surface the ray arrives from.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/exception.h"

#include "pellux/rendering/bsdf/fresnel.h"
#include "pellux/rendering/bsdf/ior.h"

namespace lumora {
namespace {

TEST(IorTable, LookupIgnoresCase) {
    EXPECT_EQ(lookup_ior("Water"), 1.333f);
    EXPECT_EQ(lookup_ior("BK7"), 1.5046f);
    EXPECT_EQ(lookup_ior("Carbon Dioxide"), 1.00045f);
    EXPECT_EQ(lookup_ior("air"), 1.000277f);
    EXPECT_EQ(lookup_ior("diamond"), 2.419f);
}

// Library code reports an unknown name to its caller instead of ending the process.
TEST(IorTable, UnknownNameThrowsListingEveryChoice) {
    try {
        lookup_ior("Glass");
        FAIL() << "an unknown name was accepted";
    } catch (const Exception& e) {
        // The message shows the query lowercased, matching the case-insensitive lookup.
        EXPECT_STREQ(e.what(),
                     "Unable to find an IOR value for \"glass\"! Valid choices are:vacuum, helium, hydrogen, "
                     "air, carbon dioxide, water, acetone, ethanol, carbon tetrachloride, glycerol, benzene, "
                     "silicone oil, bromine, water ice, fused quartz, pyrex, acrylic glass, polypropylene, "
                     "bk7, sodium chloride, amber, pet, diamond");
    }
}

TEST(FrDielectric, LimitsAndSides) {
    // Equal indices mean no interface, so nothing is reflected.
    EXPECT_EQ(FrDielectric(1.0f, 1.0f), 0.0f);
    // A cosine of 0 is grazing incidence, where all light is reflected.
    EXPECT_EQ(FrDielectric(0.0f, 1.5f), 1.0f);
    // A negative cosine means arrival from the other side, handled by flipping the cosine and
    // inverting eta.
    EXPECT_EQ(FrDielectric(-1.0f, 1.5f), FrDielectric(1.0f, 1.0f / 1.5f));
    // Normal incidence: ((eta - 1) / (eta + 1))^2; beyond the critical angle from below: 1.
    EXPECT_NEAR(FrDielectric(1.0f, 1.5f), 0.04f, 1e-6f);
    // From inside, sin_i = 0.8 and sin_t = 1.5 × 0.8 = 1.2 > 1: total internal reflection.
    EXPECT_EQ(FrDielectric(-0.6f, 1.5f), 1.0f);
    // Out-of-range cosines are limited to [-1, 1].
    EXPECT_EQ(FrDielectric(3.0f, 1.5f), FrDielectric(1.0f, 1.5f));
}

TEST(Refract, FollowsSnellAndReportsTotalInternalReflection) {
    float etap = 0.0f;
    Vector3f wt;
    ASSERT_TRUE(Refract(Vector3f(0, 0, 1), Normal3f(0, 0, 1), 1.5f, &etap, &wt));
    // At normal incidence from above, etap reports eta unchanged.
    EXPECT_EQ(etap, 1.5f);
    EXPECT_NEAR((wt - Vector3f(0, 0, -1)).norm(), 0.0f, 1e-6f);

    const Vector3f untouched(7, 7, 7);
    wt = untouched;
    etap = 0.0f;
    // From below with sin_i = 0.8, sin_t = 1.2 exceeds 1, so refraction fails.
    EXPECT_FALSE(Refract(Vector3f(0.8f, 0, -0.6f), Normal3f(0, 0, 1), 1.5f, &etap, &wt));
    // On failure both outputs keep their previous values.
    EXPECT_EQ(wt, untouched);
    EXPECT_EQ(etap, 0.0f);

    // 30 degrees from below into the outer medium: sin(theta_t) = 1.5 sin(30) = 0.75.
    const Vector3f wi(0.5f, 0.0f, -std::sqrt(0.75f));
    // etap may be null when the caller does not need it.
    ASSERT_TRUE(Refract(wi, Normal3f(0, 0, 1), 1.5f, nullptr, &wt));
    EXPECT_NEAR(wt.norm(), 1.0f, 1e-6f);
    // The transmitted tangent points opposite to wi's, so x = -sin(theta_t) = -0.75.
    EXPECT_NEAR(wt.x(), -0.75f, 1e-6f);
    EXPECT_GT(wt.z(), 0.0f);
}

}  // namespace
}  // namespace lumora
