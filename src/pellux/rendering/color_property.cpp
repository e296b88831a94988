/*
 * Reads an rgb property and refuses it unless every channel is a number from 0 to
 * kMaxColorComponent. Both overloads pass their value through the same check, which returns it
 * unchanged.
 */
#include "pellux/rendering/color_property.h"

#include <cmath>

#include <fmt/format.h>

#include "core/exception.h"

namespace lumora {
namespace {

Color3f checked_color(const Color3f& color, std::string_view element, const std::string& name) {
    // refuse always throws, so the checks stop at the first failing channel and test. For (0.5,
    // -1, NaN) the message reports the negative value found in channel 1.
    const auto refuse = [&](std::string_view what, const std::string& rule) {
        throw Exception(fmt::format("<{}>: property \"{}\": value \"{}, {}, {}\" {}: {} must be {} in every channel",
                                    element, name, color.x(), color.y(), color.z(), what, name, rule));
    };
    for (int c = 0; c < 3; ++c) {
        // NaN is tested first because it fails every comparison and would slip past both range
        // checks below.
        if (std::isnan(color[c])) {
            refuse("is not a number", fmt::format("a number from 0 to {}", kMaxColorComponent));
        }
        if (color[c] < 0.0f) {
            refuse("is negative", "0 or more");
        }
        if (color[c] > kMaxColorComponent) {
            refuse("is too large", fmt::format("at most {}", kMaxColorComponent));
        }
    }
    return color;
}

}  // namespace

Color3f read_color(const PropertySet& properties, std::string_view element, const std::string& name,
                   const Color3f& default_value) {
    return checked_color(properties.get_property<Color3f>(name, default_value), element, name);
}

Color3f read_color(const PropertySet& properties, std::string_view element, const std::string& name) {
    return checked_color(properties.get_property<Color3f>(name), element, name);
}

}  // namespace lumora
