/*
 * Fills a property set with one fixed place, time zone offset and local date and time, so that
 * tests computing the sun's position all start from the same morning.
 */
#pragma once

#include "core/property_set.h"

namespace lumora::test {

// Paris, 20 March 2021, 9:30 at UTC+1.
inline void add_paris_equinox_morning(PropertySet& properties) {
    properties.add_property("latitude", 48.8566f);
    properties.add_property("longitude", 2.3522f);
    properties.add_property("timezone", 1.0f);
    properties.add_property("year", 2021);
    properties.add_property("month", 3);
    properties.add_property("day", 20);
    properties.add_property("hour", 9.0f);
    properties.add_property("minute", 30.0f);
}

}  // namespace lumora::test
