/*
 * Checks the mirror BSDF: sampling reflects wi about the z axis with unit weight, pdf and evaluate
 * are zero as for any delta lobe, and wi on or below the surface gives zero weight.
 */
#include <gtest/gtest.h>

#include "core/property_set.h"
#include "pellux/rendering/bsdf/mirror.h"

namespace lumora {
namespace {

TEST(Mirror, ReflectsAboutTheNormalWithUnitWeight) {
    const Mirror mirror{PropertySet()};
    BSDFSample3f record;
    record.wi = Vector3f(0.6f, 0.0f, 0.8f);
    EXPECT_EQ(mirror.sample(record, Point2f(0.3f, 0.9f)), Color3f(1, 1, 1));
    EXPECT_EQ(record.wo, Vector3f(-0.6f, 0.0f, 0.8f));
    // A Dirac distribution: no density and no value for any pair.
    EXPECT_EQ(mirror.pdf(record), 0.0f);
    EXPECT_EQ(mirror.evaluate(record), Color3f(0, 0, 0));
}

TEST(Mirror, CarriesNothingFromBelow) {
    const Mirror mirror{PropertySet()};
    for (const Vector3f& wi : {Vector3f(0.6f, 0.0f, 0.0f), Vector3f(0.6f, 0.0f, -0.8f)}) {
        BSDFSample3f record;
        record.wo = Vector3f(1, 2, 3);
        record.wi = wi;
        EXPECT_EQ(mirror.sample(record, Point2f(0.5f, 0.5f)), Color3f(0, 0, 0));
        // After a zero weight, wo keeps whatever value it held before the call.
        EXPECT_EQ(record.wo, Vector3f(1, 2, 3));
    }
}

}  // namespace
}  // namespace lumora
