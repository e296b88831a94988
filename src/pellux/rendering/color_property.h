#pragma once

#include <string>
#include <string_view>

#include "core/property_set.h"
#include "math/vector_types.h"

namespace lumora {

// The largest component a colour property may hold. Such a value, times the largest
// weight an accepted filter gives (below 60) and summed over the most samples a pixel can
// get (2^31 per pixel of the filter's reach), stays far inside the float range, so no
// single colour can overflow the film; a factor of 1e9 is left for the products of
// several colours along a path.
inline constexpr float kMaxColorComponent = 1e18f;

// An "rgb" property that is light or a factor of light (a radiance, an energy, a
// reflectance, a transmittance, a colour a pixel shows). A negative component would
// subtract light, NaN and components above kMaxColorComponent give pixels that are not
// finite: all are refused, naming the element (as `emitter type="area"`) and the property.
Color3f read_color(const PropertySet& properties, std::string_view element, const std::string& name,
                   const Color3f& default_value);
// The same for a property without a default (PropertyDoesNotExistException when absent).
Color3f read_color(const PropertySet& properties, std::string_view element, const std::string& name);

}  // namespace lumora
