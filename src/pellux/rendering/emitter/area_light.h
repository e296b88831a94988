/*
 * Defines an emitter whose radiance is one colour read at construction, defaulting to 1 in every
 * channel and range-checked by read_color. Both evaluate overloads return it unchanged.
 */
#pragma once

#include <string>

#include <fmt/format.h>

#include "core/property_set.h"
#include "pellux/rendering/emitter/emitter.h"
#include "pellux/rendering/color_property.h"

namespace lumora {

// A surface that emits the same radiance in every direction, from both sides.
template <typename ScalarType, unsigned Dimension>
class AreaLight : public EmitterType<ScalarType, Dimension> {
public:
    explicit AreaLight(const PropertySet& properties)
        : radiance_(read_color(properties, "emitter type=\"area\"", "radiance", Color3f(1.0f, 1.0f, 1.0f))) {}

    using EmitterType<ScalarType, Dimension>::evaluate;

    ColorTypeRGB<float, 3> evaluate() const override { return radiance_; }

    // Prints the three radiance components, separated by commas, inside the AreaLight block.
    std::string to_string() const override {
        return fmt::format("AreaLight[\n  length = \"{}\"\n]",
                           fmt::format("{}, {}, {}", radiance_.x(), radiance_.y(), radiance_.z()));
    }

private:
    ColorTypeRGB<float, 3> radiance_;
};

using AreaLight3f = AreaLight<float, 3>;

void register_AreaLight3f();

}  // namespace lumora
