#pragma once

#include "core/property_set.h"
#include "pellux/rendering/emitter/emitter.h"
#include "pellux/rendering/color_property.h"

namespace lumora {

// Uniform radiance over all directions; as a shape's emitter it acts like an area light.
template <typename ScalarType, unsigned Dimension>
class ConstantEnvironmentEmitter : public EmitterType<ScalarType, Dimension> {
public:
    explicit ConstantEnvironmentEmitter(const PropertySet& properties)
        : radiance_(read_color(properties, "emitter type=\"constant\"", "radiance", Color3f(1.0f, 1.0f, 1.0f))) {}

    using EmitterType<ScalarType, Dimension>::evaluate;

    ColorTypeRGB<float, 3> evaluate() const override { return radiance_; }

private:
    ColorTypeRGB<float, 3> radiance_;
};

using ConstantEnvironmentEmitter3f = ConstantEnvironmentEmitter<float, 3>;

void register_ConstantEnvironmentEmitter3f();

}  // namespace lumora
