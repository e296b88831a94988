/*
 * Reads an emitter's radiance, defaulting to 1 in each channel, and throws if any channel is below
 * 0.
 */
#include "pellux/rendering/emitter/radiance_property.h"

#include <fmt/format.h>

#include "core/exception.h"

namespace lumora {

Color3f read_radiance(const PropertySet& properties, std::string_view emitter_type) {
    const Color3f radiance = properties.get_property<Color3f>("radiance", Color3f(1.0f, 1.0f, 1.0f));
    for (int c = 0; c < 3; ++c) {
        // The negated test also catches NaN, which is then reported as negative. No upper bound is
        // checked here.
        if (!(radiance[c] >= 0.0f)) {
            throw Exception(fmt::format(
                "<emitter type=\"{}\">: property \"radiance\": value \"{}, {}, {}\" is negative: radiance "
                "must be 0 or more in every channel",
                emitter_type, radiance.x(), radiance.y(), radiance.z()));
        }
    }
    return radiance;
}

}  // namespace lumora
