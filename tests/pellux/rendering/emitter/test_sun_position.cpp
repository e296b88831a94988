#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/exception.h"
#include "core/property_set.h"
#include "pellux/rendering/emitter/spherical_coordinates.h"
#include "pellux/rendering/emitter/sun_position.h"
#include "support/sun_properties.h"

namespace lumora {
namespace {

constexpr double kDegrees = 180.0 / std::numbers::pi;

// Azimuth difference folded into [0, 180] degrees.
double azimuth_difference(double a, double b) {
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

TEST(SunPosition, DefaultsPutTheSunOverTokyoOnAJulyAfternoon) {
    // An independent solar calculator gives 43.91 and 265.97 degrees for
    // 10 July 2010, 15:00 at UTC+9, 35.6894 N, 139.6917 E.
    const SphericalCoordinatesType<float> sun = computeSunCoordinates(PropertySet());
    EXPECT_NEAR(sun.theta * kDegrees, 43.91, 0.3);
    EXPECT_NEAR(azimuth_difference(sun.phi * kDegrees, 265.97), 0.0, 0.3);
}

struct SunCase {
    DateTimeRecord date_time;
    LocationRecord location;
    double zenith_degrees;   // from the NOAA solar equations
    double azimuth_degrees;  // from north through east
};

TEST(SunPosition, AgreesWithAnIndependentAlgorithmAroundTheGlobe) {
    const SunCase cases[] = {
        // June solstice at noon on the equator: the sun stands 23.44 degrees north.
        {{2010, 6, 21, 12.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 23.442, 1.015},
        // December solstice: as far south.
        {{2010, 12, 21, 12.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 23.442, 181.122},
        // Paris on an equinox morning (UTC+1).
        {{2021, 3, 20, 9.0f, 30.0f, 0.0f}, {2.3522f, 48.8566f, 1.0f}, 66.122, 120.481},
        // New York after a winter sunset (UTC-5): below the horizon.
        {{1999, 1, 15, 17.0f, 0.0f, 0.0f}, {-74.006f, 40.7128f, -5.0f}, 92.016, 243.618},
        // Sydney in the southern spring, seconds included (UTC+11): the sun is north.
        {{2015, 11, 3, 13.0f, 15.0f, 30.0f}, {151.2093f, -33.8688f, 11.0f}, 20.697, 334.068},
        // Rio de Janeiro before sunrise (UTC-3).
        {{2030, 8, 1, 6.0f, 0.0f, 0.0f}, {-43.2f, -22.9f, -3.0f}, 96.707, 73.305},
    };
    for (const SunCase& c : cases) {
        const SphericalCoordinatesType<float> sun = computeSunCoordinates(c.date_time, c.location);
        SCOPED_TRACE(testing::Message() << c.date_time.year << "-" << c.date_time.month << "-"
                                        << c.date_time.day << " at " << c.location.latitude);
        EXPECT_NEAR(sun.theta * kDegrees, c.zenith_degrees, 0.1);
        EXPECT_NEAR(azimuth_difference(sun.phi * kDegrees, c.azimuth_degrees), 0.0, 0.1);
        EXPECT_GE(sun.phi, 0.0f);
        EXPECT_LT(sun.phi, 6.2831855f);
    }
}

TEST(SunPosition, PropertiesSetTheDateTimeAndPlace) {
    PropertySet properties;
    test::add_paris_equinox_morning(properties);
    properties.add_property("second", 0.0f);
    const SphericalCoordinatesType<float> from_properties = computeSunCoordinates(properties);
    const SphericalCoordinatesType<float> from_records =
        computeSunCoordinates({2021, 3, 20, 9.0f, 30.0f, 0.0f}, {2.3522f, 48.8566f, 1.0f});
    EXPECT_EQ(from_properties.theta, from_records.theta);
    EXPECT_EQ(from_properties.phi, from_records.phi);
}

TEST(SunPosition, PropertiesOfAnotherKindAreRefused) {
    const auto with = [](auto add) {
        PropertySet properties;
        add(properties);
        return properties;
    };
    EXPECT_THROW(computeSunCoordinates(with([](PropertySet& p) { p.add_property("year", 2010.0f); })),
                 PropertyWithWrongValueTypeRequested);
    EXPECT_THROW(computeSunCoordinates(with([](PropertySet& p) { p.add_property("hour", 15); })),
                 PropertyWithWrongValueTypeRequested);
    EXPECT_THROW(computeSunCoordinates(with([](PropertySet& p) { p.add_property("latitude", 35.0); })),
                 PropertyWithWrongValueTypeRequested);
}

TEST(SunPosition, ExtremeYearsStayDefined) {
    // Far outside any sensible date the position means little, but the day
    // count must not overflow (the sanitizer build would stop here).
    for (const int year : {2147483647, -2147483647 - 1}) {
        const SphericalCoordinatesType<float> sun =
            computeSunCoordinates({year, 12, 31, 12.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f});
        EXPECT_GE(sun.theta, 0.0f);
        EXPECT_LE(sun.theta, 3.1416f);
        EXPECT_GE(sun.phi, 0.0f);
        EXPECT_LE(sun.phi, 6.2831855f);
    }
}

TEST(SphericalCoordinates, AzimuthStartsAtMinusZAndTurnsTowardsPlusX) {
    struct Case {
        Vector3f direction;
        float theta;
        float phi;
    };
    const float pi = std::numbers::pi_v<float>;
    const Case cases[] = {
        {{0.0f, 0.0f, -1.0f}, pi / 2.0f, 0.0f},
        {{1.0f, 0.0f, 0.0f}, pi / 2.0f, pi / 2.0f},
        {{0.0f, 0.0f, 1.0f}, pi / 2.0f, pi},
        {{-1.0f, 0.0f, 0.0f}, pi / 2.0f, 3.0f * pi / 2.0f},
        {{0.6f, 0.8f, 0.0f}, std::acos(0.8f), pi / 2.0f},
    };
    for (const Case& c : cases) {
        const SphericalCoordinatesType<float> s = fromSphere(c.direction);
        SCOPED_TRACE(testing::Message() << c.direction.transpose());
        EXPECT_NEAR(s.theta, c.theta, 1e-6f);
        EXPECT_NEAR(s.phi, c.phi, 1e-6f);
    }
    EXPECT_EQ(fromSphere(Vector3f(0.0f, 1.0f, 0.0f)).theta, 0.0f);
    EXPECT_NEAR(fromSphere(Vector3f(0.0f, -1.0f, 0.0f)).theta, pi, 1e-6f);
    // The polar cosine is clamped, so a slightly long vector stays defined.
    EXPECT_EQ(fromSphere(Vector3f(0.0f, 1.0001f, 0.0f)).theta, 0.0f);
    EXPECT_NEAR(fromSphere(Vector3f(0.0f, -1.0001f, 0.0f)).theta, pi, 1e-6f);
}

}  // namespace
}  // namespace lumora
