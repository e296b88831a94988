#pragma once

#include "core/property_set.h"
#include "pellux/rendering/emitter/spherical_coordinates.h"

namespace lumora {

// A local date and time.
struct DateTimeRecord {
    int year = 0;
    int month = 0;
    int day = 0;
    float hours = 0.0f;
    float minutes = 0.0f;
    float seconds = 0.0f;
};

// A place on Earth: degrees east, degrees north, hours ahead of universal time.
struct LocationRecord {
    float longitude = 0.0f;
    float latitude = 0.0f;
    float timezone = 0.0f;
};

// The sun's zenith angle (theta) and azimuth from north through east (phi), in
// radians, by the PSA solar-position algorithm.
SphericalCoordinatesType<float> computeSunCoordinates(const DateTimeRecord& date_time,
                                                      const LocationRecord& location);

// Reads "latitude", "longitude", "timezone", "year", "day", "month", "hour",
// "minute" and "second" (defaults: Tokyo, 10 July 2010, 15:00 at UTC+9).
SphericalCoordinatesType<float> computeSunCoordinates(const PropertySet& properties);

}  // namespace lumora
