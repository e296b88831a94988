/*
 * Computes the sun's zenith angle and azimuth for a local date, time and place, and reads those
 * inputs from a property set with defaults. The property-set overload fills a LocationRecord and a
 * DateTimeRecord and passes them to the record overload. That overload turns local time into
 * universal time and counts the days from Julian date 2451545.0. It then goes from ecliptic to
 * celestial to local horizon coordinates. It returns a zenith angle corrected for parallax and an
 * azimuth wrapped into [0, 2 pi).
 */
#include "pellux/rendering/emitter/sun_position.h"

#include <cmath>
#include <cstdint>

#include "math/constants.h"

namespace lumora {

SphericalCoordinatesType<float> computeSunCoordinates(const DateTimeRecord& date_time,
                                                      const LocationRecord& location) {
    constexpr double kEarthMeanRadius = 6371.01;          // km
    constexpr double kAstronomicalUnit = 149597890.0;     // km

    // Universal time in decimal hours.
    const float hours_utc = date_time.hours - location.timezone;
    // The timezone is subtracted, so 15:00 at UTC+9 gives 6 hours. A result below 0 or of 24 and
    // more is not wrapped: it moves elapsed_days by that fraction of a day.
    const double decimal_hours =
        static_cast<double>(hours_utc) +
        (static_cast<double>(date_time.minutes) + static_cast<double>(date_time.seconds) / 60.0) /
            60.0;

    // Julian day. 64-bit arithmetic keeps absurd years from overflowing; the
    // divisions truncate like the published integer form.
    const std::int64_t year = date_time.year;
    const std::int64_t month = date_time.month;
    const std::int64_t day = date_time.day;
    // Division truncates toward zero, so a is -1 only for January and February (1 - 14 = -13, /12
    // gives -1; 3 - 14 = -11, /12 gives 0). Those months then count as months 11 and 12 of the
    // year before.
    const std::int64_t a = (month - 14) / 12;
    const std::int64_t julian_day = (1461 * (year + 4800 + a)) / 4 +
                                    (367 * (month - 2 - 12 * a)) / 12 -
                                    (3 * ((year + 4900 + a) / 100)) / 4 + day - 32075;
    // A Julian day number starts at noon, so the -0.5 moves it to midnight before the day fraction
    // is added.
    const double elapsed_days =
        static_cast<double>(julian_day) - 0.5 + decimal_hours / 24.0 - 2451545.0;

    // Ecliptic coordinates.
    const double omega = 2.1429 - 0.0010394594 * elapsed_days;
    // These angles are in radians and grow without being reduced modulo 2 pi; only sin and cos
    // read them, so no wrap is needed.
    const double mean_longitude = 4.8950630 + 0.017202791698 * elapsed_days;
    const double mean_anomaly = 6.2400600 + 0.0172019699 * elapsed_days;
    const double ecliptic_longitude = mean_longitude + 0.03341607 * std::sin(mean_anomaly) +
                                      0.00034894 * std::sin(2.0 * mean_anomaly) - 0.0001134 -
                                      0.0000203 * std::sin(omega);
    const double ecliptic_obliquity =
        0.4090928 - 6.2140e-9 * elapsed_days + 0.0000396 * std::cos(omega);

    // Celestial coordinates.
    const double sin_ecliptic_longitude = std::sin(ecliptic_longitude);
    // atan2 keeps the quadrant of the ecliptic longitude, and the wrap below puts the right
    // ascension into [0, 2 pi).
    double right_ascension = std::atan2(std::cos(ecliptic_obliquity) * sin_ecliptic_longitude,
                                        std::cos(ecliptic_longitude));
    if (right_ascension < 0.0) {
        right_ascension += kTwoPi;
    }
    const double declination = std::asin(std::sin(ecliptic_obliquity) * sin_ecliptic_longitude);

    // Local coordinates.
    const double greenwich_mean_sidereal_time =
        6.6974243242 + 0.0657098283 * elapsed_days + decimal_hours;
    // Sidereal time in hours times 15 gives degrees, and the east longitude is added before the
    // whole is converted to radians in float.
    const float local_mean_sidereal_angle =
        static_cast<float>(greenwich_mean_sidereal_time * 15.0 +
                           static_cast<double>(location.longitude)) *
        kRadiansPerDegree<float>;
    // The hour angle is not wrapped, since it is used only through sin and cos.
    const double hour_angle = static_cast<double>(local_mean_sidereal_angle) - right_ascension;
    const double latitude = static_cast<double>(location.latitude * kRadiansPerDegree<float>);
    const double cos_latitude = std::cos(latitude);
    const double sin_latitude = std::sin(latitude);
    const double cos_hour_angle = std::cos(hour_angle);

    // The acos argument is the cosine of the zenith angle, from the spherical law of cosines.
    double zenith = std::acos(cos_latitude * cos_hour_angle * std::cos(declination) +
                              std::sin(declination) * sin_latitude);
    double azimuth = std::atan2(-std::sin(hour_angle),
                                std::tan(declination) * cos_latitude - sin_latitude * cos_hour_angle);
    if (azimuth < 0.0) {
        azimuth += kTwoPi;
    }
    // Parallax of an observer on the Earth's surface rather than at its centre.
    zenith += (kEarthMeanRadius / kAstronomicalUnit) * std::sin(zenith);

    return {static_cast<float>(zenith), static_cast<float>(azimuth)};
}

SphericalCoordinatesType<float> computeSunCoordinates(const PropertySet& properties) {
    LocationRecord location;
    location.latitude = properties.get_property<float>("latitude", 35.6894f);
    location.longitude = properties.get_property<float>("longitude", 139.6917f);
    location.timezone = properties.get_property<float>("timezone", 9.0f);

    DateTimeRecord date_time;
    date_time.year = properties.get_property<int>("year", 2010);
    date_time.day = properties.get_property<int>("day", 10);
    date_time.month = properties.get_property<int>("month", 7);
    date_time.hours = properties.get_property<float>("hour", 15.0f);
    date_time.minutes = properties.get_property<float>("minute", 0.0f);
    date_time.seconds = properties.get_property<float>("second", 0.0f);

    return computeSunCoordinates(date_time, location);
}

}  // namespace lumora
