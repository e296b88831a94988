/*
 * Tests the sky emitter with float values and three channels. Most tests build it from a
 * PropertySet and query it in one of two ways: evaluate() with a ray, or sky_radiance(theta, phi)
 * with angles directly. They cover reference radiance for chosen directions and turbidities, where
 * the brightest azimuth lies, the fade below the horizon, and the extend, stretch and scale
 * properties. They also cover rejected values and property kinds, the built-in coefficient tables,
 * and factory registration under "sunsky". The helpers sky() and expect_close() carry the
 * reference-value test, and the registration test resets the factory callback when it finishes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>

#include "core/exception.h"
#include "core/object_factory.h"
#include "core/property_set.h"
#include "pellux/rendering/emitter/hosek_wilkie_datasets.h"
#include "pellux/rendering/emitter/sky_emitter.h"
#include "support/sun_properties.h"

namespace lumora {
namespace {

// Builds a fresh emitter on each call, so every case sees only its own properties. The ray starts
// at the origin and runs from 0 to infinity, so the cases differ only in direction.
Color3f sky(const PropertySet& properties, const Vector3f& direction) {
    const SkyEmitter<float, 3> emitter(properties);
    return emitter.evaluate(Ray3f(Point3f(0.0f, 0.0f, 0.0f), direction, 0.0f,
                                  std::numeric_limits<float>::infinity()));
}

// The tolerance for each channel is relative to the expected value, plus a tiny absolute floor so
// a channel expected to be 0 still has a nonzero margin. Example: an expected 0.0872 at relative
// 1e-5 allows about 8.7e-7 either way.
void expect_close(const Color3f& actual, const Color3f& expected, float relative) {
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(actual[c], expected[c], relative * std::fabs(expected[c]) + 1e-12f)
            << "channel " << c;
    }
}

// Reference radiance from a separate evaluation of the published model on the
// raw dataset text: the sun placed by the same date and place, the sky cooked
// for a sun 72.8 degrees high whatever the date, and the defaults otherwise.
TEST(SkyEmitter, RadianceFollowsTheModelsClosedForm) {
    // other_date switches the sun to the date and place added by the shared property helper; when
    // it is false, the emitter's default date and place are used. expected holds the reference RGB
    // radiance.
    struct Case {
        const char* name;
        Vector3f direction;
        float turbidity;
        float stretch;
        bool other_date;
        Color3f expected;
    };
    // The rows probe the zenith, two horizon points, an oblique direction, a direction below the
    // horizon with stretch 1 and with stretch 2, and turbidity at 1, between dataset rows (6.5)
    // and at 10.
    const Case cases[] = {
        {"zenith", {0.0f, 1.0f, 0.0f}, 3.0f, 1.0f, false,
         {0.0239378735f, 0.0413732156f, 0.0872746333f}},
        {"north horizon", {0.0f, 0.0f, -1.0f}, 3.0f, 1.0f, false,
         {0.134480208f, 0.146219835f, 0.129029721f}},
        {"east horizon", {1.0f, 0.0f, 0.0f}, 3.0f, 1.0f, false,
         {0.146295041f, 0.179132044f, 0.202560306f}},
        {"south-west sky", {-0.48f, 0.6f, 0.64f}, 3.0f, 1.0f, false,
         {0.0553396903f, 0.0883761793f, 0.153973922f}},
        {"below the horizon, faded", {0.0f, -0.6f, 0.8f}, 3.0f, 1.0f, false,
         {0.0859847441f, 0.093596518f, 0.0826361179f}},
        {"clearest sky", {0.6f, 0.8f, 0.0f}, 1.0f, 1.0f, false,
         {0.0179394744f, 0.0388482921f, 0.0872910917f}},
        {"between turbidity rows", {0.6f, 0.8f, 0.0f}, 6.5f, 1.0f, false,
         {0.0326027945f, 0.0544371493f, 0.0993939564f}},
        {"haziest sky, last row only", {0.6f, 0.8f, 0.0f}, 10.0f, 1.0f, false,
         {0.0599143095f, 0.0761599019f, 0.107668228f}},
        {"stretched below the horizon", {0.0f, -0.6f, 0.8f}, 3.0f, 2.0f, false,
         {0.0278027542f, 0.0498898886f, 0.0923164412f}},
        // Paris, 20 March 2021, 9:30 at UTC+1: only the sun direction moves.
        {"another date and place", {-0.48f, 0.6f, 0.64f}, 3.0f, 1.0f, true,
         {0.0299830381f, 0.0572724603f, 0.113451086f}},
    };
    // SCOPED_TRACE prefixes each failure with the case name, so a bad row can be told apart inside
    // the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PropertySet properties;
        properties.add_property("turbidity", c.turbidity);
        properties.add_property("stretch", c.stretch);
        // Date and place properties are added only for the one row that needs them; every other
        // row keeps the defaults.
        if (c.other_date) {
            test::add_paris_equinox_morning(properties);
        }
        // A relative tolerance of 1e-5 is tight enough to catch a wrong turbidity row or a wrong
        // sun direction.
        expect_close(sky(properties, c.direction), c.expected, 1e-5f);
    }
}

TEST(SkyEmitter, BrightestTowardsTheSunsAzimuth) {
    // The sun of the defaults by an independent solar calculator: zenith 43.91
    // degrees, azimuth 265.97 degrees from north (-z) through east (+x). On the
    // circle of the sun's zenith angle the sky peaks where the sun stands.
    const float zenith = 43.91f * std::numbers::pi_v<float> / 180.0f;
    // Empty properties give the default date and place, whose sun position is quoted above.
    const SkyEmitter<float, 3> emitter{PropertySet()};
    float brightest = -1.0f;
    float brightest_azimuth = 0.0f;
    // 1440 steps of 0.25 degrees cover the full 360-degree circle, well inside the 1-degree
    // tolerance checked at the end.
    for (int step = 0; step < 1440; ++step) {
        const float azimuth = static_cast<float>(step) * 0.25f;
        const float phi = azimuth * std::numbers::pi_v<float> / 180.0f;
        // y is up. At azimuth 0 the direction points to -z, and at 90 degrees it points to +x,
        // which matches the convention stated above.
        const Vector3f d(std::sin(zenith) * std::sin(phi), std::cos(zenith),
                         -std::sin(zenith) * std::cos(phi));
        // The sum of the three channels serves as the brightness measure being maximised.
        const float luminance = emitter.evaluate(Ray3f(Point3f(), d, 0.0f, 1.0f)).sum();
        // The strict comparison keeps the first azimuth when two are equally bright.
        if (luminance > brightest) {
            brightest = luminance;
            brightest_azimuth = azimuth;
        }
    }
    EXPECT_NEAR(brightest_azimuth, 265.97f, 1.0f);
}

TEST(SkyEmitter, NadirIsBlackAndTheHorizonUnfaded) {
    // The default properties act as the extending emitter; the second emitter sets extend to
    // false.
    const SkyEmitter<float, 3> extended{PropertySet()};
    PropertySet cut_properties;
    cut_properties.add_property("extend", false);
    const SkyEmitter<float, 3> cut(cut_properties);

    // theta = pi is the nadir. The first check calls sky_radiance directly, and the next one
    // reaches the nadir through evaluate() with a straight-down ray.
    EXPECT_EQ(extended.sky_radiance(std::numbers::pi_v<float>, 1.0f), Color3f(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(sky(PropertySet(), Vector3f(0.0f, -1.0f, 0.0f)), Color3f(0.0f, 0.0f, 0.0f));

    // Just above the horizon the fade is exactly 1 and both modes agree.
    for (const float phi : {0.0f, 1.0f, 4.6f}) {
        // 1.5707 lies just below pi/2 (about 1.5707963), so the direction is still above the
        // horizon.
        const float theta = 1.5707f;
        EXPECT_EQ(extended.sky_radiance(theta, phi), cut.sky_radiance(theta, phi));
        // A positive minimum ensures the equality above is not just two blacks agreeing.
        EXPECT_GT(cut.sky_radiance(theta, phi).minCoeff(), 0.0f);
    }
    // The horizon itself is looked up just above it and not faded.
    expect_close(extended.sky_radiance(std::numbers::pi_v<float> / 2.0f, 1.0f),
                 cut.sky_radiance(1.5707954f, 1.0f), 1e-6f);
    // Below it the extended sky fades monotonically towards the nadir.
    float previous = std::numeric_limits<float>::infinity();
    // About 15 samples from theta 1.6 to 3.0. Each must be strictly darker than the one before;
    // the first is compared against infinity.
    for (float theta = 1.6f; theta < 3.1f; theta += 0.1f) {
        const float value = extended.sky_radiance(theta, 2.0f).sum();
        EXPECT_LT(value, previous);
        previous = value;
    }
}

TEST(SkyEmitter, WithoutExtendEverythingBelowTheHorizonIsBlack) {
    // Stretch 2 doubles the angle at which the sky ends, which moves the cutoff from pi/2 to pi.
    for (const float stretch : {1.0f, 2.0f}) {
        PropertySet properties;
        properties.add_property("extend", false);
        properties.add_property("stretch", stretch);
        const SkyEmitter<float, 3> emitter(properties);
        // cos(theta / stretch) <= 0 from theta = stretch * pi / 2 on.
        const float edge = stretch * std::numbers::pi_v<float> / 2.0f;
        for (const float theta : {edge + 1e-3f, edge + 0.5f, 2.0f * edge}) {
            EXPECT_EQ(emitter.sky_radiance(theta, 0.3f), Color3f(0.0f, 0.0f, 0.0f));
        }
        // Just inside the edge the radiance is still positive, which shows the cutoff falls at the
        // edge itself.
        EXPECT_GT(emitter.sky_radiance(edge - 1e-3f, 0.3f).sum(), 0.0f);
    }
}

TEST(SkyEmitter, ScaleMultipliesAndZeroIsBlack) {
    PropertySet doubled;
    doubled.add_property("scale", 2.0f);
    PropertySet black;
    black.add_property("scale", 0.0f);
    for (const Vector3f& d : {Vector3f(0.0f, 1.0f, 0.0f), Vector3f(0.6f, 0.8f, 0.0f),
                              Vector3f(0.0f, -0.6f, 0.8f)}) {
        // Exact equality is workable because doubling a float is exact. The test therefore
        // requires scale to act as a plain factor on the default result, including the faded
        // direction below the horizon.
        EXPECT_EQ(sky(doubled, d), Color3f(2.0f * sky(PropertySet(), d)));
        EXPECT_EQ(sky(black, d), Color3f(0.0f, 0.0f, 0.0f));
    }
}

TEST(SkyEmitter, AttachedToAShapeItIsAWhiteAreaLight) {
    const SkyEmitter<float, 3> emitter{PropertySet()};
    // When evaluate() is called without a ray, it returns white radiance of 1 in every channel.
    EXPECT_EQ(emitter.evaluate(), Color3f(1.0f, 1.0f, 1.0f));
    EXPECT_EQ(emitter.to_string(), "Emitter");
}

TEST(SkyEmitter, RefusesTurbiditiesWithoutDatasetRowsNonPositiveStretchAndNegativeScale) {
    // Constructs an emitter with one offending property and expects an Exception whose message
    // contains the given text. ADD_FAILURE records a failure if construction succeeds.
    const auto expect_refused = [](const char* name, float value, const char* message) {
        PropertySet properties;
        properties.add_property(name, value);
        try {
            SkyEmitter<float, 3> emitter(properties);
            ADD_FAILURE() << name << " " << value << " was accepted";
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // These are values just outside [1, 10], far outside it, and NaN. NaN must be rejected too, so
    // the range check cannot rely on comparisons that NaN passes.
    for (const float turbidity : {0.999f, 0.0f, -3.0f, 10.001f, 11.0f, nan}) {
        expect_refused("turbidity", turbidity, "\"turbidity\" must lie between 1 and 10");
    }
    // -0.0 compares equal to 0, so it is refused with the same message.
    for (const float stretch : {0.0f, -0.0f, -1.0f, nan}) {
        expect_refused("stretch", stretch, "\"stretch\" must be greater than 0");
    }
    // A negative scale would make the sky's radiance negative.
    for (const float scale : {-1.0f, -1e-30f, nan}) {
        // Only the prefix of the message is matched, because the offending value is appended after
        // "but it is ".
        expect_refused("scale", scale, "The sky's \"scale\" must be 0 or more, but it is ");
    }
}

TEST(SkyEmitter, PropertiesOfAnotherKindAreRefused) {
    // Each lambda adds one property of the wrong C++ type. The cases are: int for scale, double
    // for turbidity, float for year and int for extend. Reading the property as its expected type
    // throws.
    const auto construct_with = [](auto add) {
        PropertySet properties;
        add(properties);
        SkyEmitter<float, 3> emitter(properties);
    };
    EXPECT_THROW(construct_with([](PropertySet& p) { p.add_property("scale", 1); }),
                 PropertyWithWrongValueTypeRequested);
    EXPECT_THROW(construct_with([](PropertySet& p) { p.add_property("turbidity", 3.0); }),
                 PropertyWithWrongValueTypeRequested);
    EXPECT_THROW(construct_with([](PropertySet& p) { p.add_property("year", 2010.0f); }),
                 PropertyWithWrongValueTypeRequested);
    EXPECT_THROW(construct_with([](PropertySet& p) { p.add_property("extend", 1); }),
                 PropertyWithWrongValueTypeRequested);
}

// The program carries the project's datasets: first, middle and last value of each
// table as published, so a truncated, shifted or foreign file shows here.
TEST(SkyDatasets, TheProjectsPublishedTablesAreBuiltIn) {
    struct Case {
        const char* name;
        const double* data;
        int size;
        double first, middle, last;
    };
    const Case cases[] = {
        {"datasetRGB1", datasetsRGB[0], kSkyCoefficientDatasetSize, -1.099459, -1.101204, 6.658012e-1},
        {"datasetRGB2", datasetsRGB[1], kSkyCoefficientDatasetSize, -1.140530, -1.129907, 6.588427e-1},
        {"datasetRGB3", datasetsRGB[2], kSkyCoefficientDatasetSize, -1.372629, -1.341720, 6.966285e-1},
        {"datasetRGBRad1", datasetsRGBRad[0], kSkyRadianceDatasetSize, 1.962684, 2.029623, 25.74284},
        {"datasetRGBRad2", datasetsRGBRad[1], kSkyRadianceDatasetSize, 1.590330, 1.711696, 26.43066},
        {"datasetRGBRad3", datasetsRGBRad[2], kSkyRadianceDatasetSize, 9.926518e-1, 1.168300, 28.93432},
    };
    // Each table is sampled at index 0, at size / 2 (integer division) and at size - 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ASSERT stops this case before a null table is dereferenced.
        ASSERT_NE(c.data, nullptr);
        EXPECT_DOUBLE_EQ(c.data[0], c.first);
        EXPECT_DOUBLE_EQ(c.data[c.size / 2], c.middle);
        EXPECT_DOUBLE_EQ(c.data[c.size - 1], c.last);
    }
}

TEST(SkyEmitter, RegistersAsSunsky) {
    // The callback registers the sky emitter, so the factory can build it by name.
    ObjectFactoryType::set_registration_callback([] { register_SkyEmitter3f(); });
    const auto& factory = ObjectFactoryType::instance();
    // dynamic_pointer_cast yields null if the created object is not a float, three-channel
    // emitter, and the ASSERT below stops before that null is dereferenced.
    const auto emitter = std::dynamic_pointer_cast<EmitterType<float, 3>>(
        factory.create_instance("sunsky", PropertySet()));
    ASSERT_TRUE(emitter);
    EXPECT_EQ(emitter->evaluate(), Color3f(1.0f, 1.0f, 1.0f));
    // Leaves an empty callback behind, so the registration set here does not carry over into later
    // tests that set up the factory.
    ObjectFactoryType::set_registration_callback([] {});
}

}  // namespace
}  // namespace lumora
