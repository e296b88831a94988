/*
 * Checks the diffuse BSDF through its public calls: construction from a PropertySet, and sample,
 * evaluate and pdf on hand-built BSDFSample3f records. At construction, a reflectance outside
 * [0,1], or a texture property holding the wrong object or value type, is refused. Two helpers
 * build a checkerboard texture and turn a constructor's Exception into its message, or "accepted"
 * when nothing is thrown, so expected errors compare as plain strings. The sampling test walks a
 * stratified grid of sample pairs and checks the sampled directions against the cosine
 * distribution in two ways: a histogram of cos² and a Monte Carlo estimate of pi.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <numbers>

#include "core/exception.h"
#include "core/property_set.h"
#include "pellux/rendering/bsdf/diffuse.h"
#include "pellux/rendering/emitter/area_light.h"
#include "pellux/rendering/shape/shape.h"
#include "pellux/rendering/texture/checkerboard.h"
#include "support/bsdf_quadrature.h"

namespace lumora {
namespace {

constexpr double kPi = std::numbers::pi;

std::shared_ptr<Checkerboard> checkerboard(const Color3f& color0, const Color3f& color1) {
    PropertySet properties;
    properties.add_property("color0", color0);
    properties.add_property("color1", color1);
    return std::make_shared<Checkerboard>(properties);
}

// Only Exception and its subclasses are caught here; any other exception type leaves the helper
// and reaches the test.
std::string construction_error(const PropertySet& properties) {
    try {
        Diffuse diffuse(properties);
    } catch (const Exception& e) {
        return e.what();
    }
    return "accepted";
}

TEST(Diffuse, DefaultIsAWhiteLambertian) {
    const Diffuse diffuse{PropertySet()};
    MediumEventType<float, 3> hit{};
    BSDFSample3f record;
    record.wi = Vector3f(0, 0, 1);
    record.medium_event = &hit;
    // The weight f cos / pdf of a Lambertian cancels to its albedo, white by default; the centre
    // of the unit square is expected to map to the normal.
    EXPECT_EQ(diffuse.sample(record, Point2f(0.5f, 0.5f)), Color3f(1, 1, 1));
    EXPECT_EQ(record.wo, Vector3f(0, 0, 1));
    const float inv_pi = std::numbers::inv_pi_v<float>;
    // f = albedo / pi, so each channel of the default white is 1/pi.
    EXPECT_EQ(diffuse.evaluate(record), Color3f(inv_pi, inv_pi, inv_pi));
}

TEST(Diffuse, ReflectanceMustLieInTheUnitRange) {
    const struct {
        Color3f reflectance;
        const char* message;
    } cases[] = {
        {Color3f(1.5f, 0.0f, 0.0f),
         "Invalid reflectance value - must be in the range [0,1]. Value greater than 1 are not "
         "allowed."},
        {Color3f(-0.1f, 2.0f, 0.5f),
         "Invalid reflectance value - must be in the range [0,1]. Negative values not allowed."},
        {Color3f(0.0f, 1.0f, 1.0f), "accepted"},
    };
    for (const auto& c : cases) {
        PropertySet properties;
        properties.add_property("reflectance", c.reflectance);
        EXPECT_EQ(construction_error(properties), c.message);
    }
    // With a texture the reflectance is not read at all.
    PropertySet textured;
    textured.add_property("texture", checkerboard(Color3f(0, 0, 0), Color3f(1, 1, 1)));
    textured.add_property("reflectance", Color3f(2.0f, 2.0f, 2.0f));
    EXPECT_EQ(construction_error(textured), "accepted");
}

TEST(Diffuse, TextureMustBeATexture) {
    PropertySet not_a_texture;
    not_a_texture.add_property("texture", std::make_shared<AreaLight3f>(PropertySet()));
    EXPECT_EQ(construction_error(not_a_texture),
              "The \"texture\" of a diffuse BSDF must be a texture (bitmap, checkerboard or "
              "mix_texture).");
    PropertySet null_object;
    null_object.add_property("texture", std::shared_ptr<Object>());
    // A null object only has to be refused somehow; its message is not pinned.
    EXPECT_NE(construction_error(null_object), "accepted");
    PropertySet wrong_kind;
    wrong_kind.add_property("texture", std::string("checkerboard"));
    // A string under "texture" fails in the typed property lookup, before the diffuse BSDF's own
    // message is reached.
    EXPECT_THROW(Diffuse{wrong_kind}, PropertyWithWrongValueTypeRequested);
}

TEST(Diffuse, SampleReadsTheHitsTextureEvaluateTheOrigin) {
    const Color3f dark(0.1f, 0.2f, 0.3f);
    const Color3f light(0.9f, 0.8f, 0.7f);
    PropertySet properties;
    properties.add_property("texture", checkerboard(dark, light));
    const Diffuse diffuse(properties);

    MediumEventType<float, 3> hit{};
    hit.uv = Point2f(0.75f, 0.25f);  // a color0 cell; (0, 0) is a color1 cell
    BSDFSample3f record;
    record.wi = Vector3f(0, 0, 1);
    record.medium_event = &hit;
    // sample reads the texture at the hit's uv, a color0 cell, so the weight is the dark albedo.
    EXPECT_EQ(diffuse.sample(record, Point2f(0.3f, 0.6f)), dark);
    record.medium_event = nullptr;  // evaluate does not need the hit
    // evaluate reads the texture at uv (0, 0), a color1 cell, so it gives light / pi whatever the
    // hit was.
    EXPECT_EQ(diffuse.evaluate(record), light * std::numbers::inv_pi_v<float>);
}

TEST(Diffuse, EvaluateAndPdfAtTheHorizon) {
    const Diffuse diffuse{PropertySet()};
    const Vector3f up(0, 0, 1);
    const Vector3f horizon(1, 0, 0);
    BSDFSample3f record;
    record.wo = horizon;
    record.wi = up;
    EXPECT_EQ(diffuse.evaluate(record), Color3f(0, 0, 0));
    // The density cos/pi is zero on the horizon only up to rounding, hence the tolerance.
    EXPECT_NEAR(diffuse.pdf(record), 0.0f, 1e-7f);
    record.wo = up;
    record.wi = horizon;
    // A horizon wi also gives zero value, so evaluate checks both directions.
    EXPECT_EQ(diffuse.evaluate(record), Color3f(0, 0, 0));
    // pdf ignores wi entirely.
    for (const Vector3f& wi : {up, horizon, Vector3f(0, 0, -1)}) {
        record.wi = wi;
        // With wo = up the density is cos(0)/pi = 1/pi for each of these wi.
        EXPECT_NEAR(diffuse.pdf(record), 1.0 / kPi, 1e-7);
    }
    record.wo = Vector3f(0, 0.6f, -0.8f);
    // wo below the surface (z = -0.8) gets exactly zero density, not a negative cos/pi.
    EXPECT_EQ(diffuse.pdf(record), 0.0f);
}

// Cosine-weighted sampling: cos^2(theta) of the sampled directions is uniform on [0, 1],
// the directions are unit vectors of the upper hemisphere whatever wi is, and E[cos / pdf]
// is the integral of cos over the hemisphere, pi.
TEST(Diffuse, SamplingIsCosineWeighted) {
    const Diffuse diffuse{PropertySet()};
    MediumEventType<float, 3> hit{};
    constexpr int kGrid = 256;
    constexpr int kBins = 10;
    std::array<int, kBins> histogram{};
    double cos_over_pdf = 0.0;
    test::for_each_stratified(kGrid, [&](const Point2f& u) {
        BSDFSample3f record;
        record.wi = Vector3f(0.6f, 0.0f, -0.8f);  // below: ignored
        record.medium_event = &hit;
        EXPECT_EQ(diffuse.sample(record, u), Color3f(1, 1, 1));
        EXPECT_NEAR(record.wo.norm(), 1.0f, 1e-5f);
        EXPECT_GE(record.wo.z(), 0.0f);
        const float cos2 = record.wo.z() * record.wo.z();
        // cos² is binned into tenths; cos² = 1 would index bin 10, so it is clamped into the last
        // bin.
        ++histogram[std::min(kBins - 1, static_cast<int>(cos2 * kBins))];
        cos_over_pdf += record.wo.z() / diffuse.pdf(record);
    });
    // 256 × 256 = 65536 stratified samples over 10 bins expect 6553.6 each, and stratification
    // keeps every count within 1% of that.
    const double expected = static_cast<double>(kGrid) * kGrid / kBins;
    for (int bin = 0; bin < kBins; ++bin) {
        EXPECT_NEAR(histogram[bin], expected, 0.01 * expected) << "bin " << bin;
    }
    // Each sample contributes cos / (cos/pi) = pi, so the mean is pi up to rounding.
    EXPECT_NEAR(cos_over_pdf / (kGrid * kGrid), kPi, 1e-4);
}

}  // namespace
}  // namespace lumora
