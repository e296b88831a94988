#pragma once

#include <string_view>

#include "core/property_set.h"
#include "math/vector_types.h"

namespace lumora {

// The "radiance" of an emitter of the given scene-file type (default (1, 1, 1)).
// Light is never negative, as reflectance is not: a negative component would
// subtract light from the image, so it is refused (as is NaN).
Color3f read_radiance(const PropertySet& properties, std::string_view emitter_type);

}  // namespace lumora
